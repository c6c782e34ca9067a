// The batch and listing operations of a sub-database: one transaction each.
#include <cstdlib>
#include <cstring>

#include "env/perf_scope.h"
#include "env/zeb_env.h"
#include "storage/kmd_cursor.h"
#include "storage/kmd_damage.h"
#include "storage/kmd_env.h"
#include "storage/kmd_op_steps.h"
#include "storage/kmd_read_cache.h"
#include "storage/kmd_sub_database.h"
#include "storage/kmd_txn.h"

namespace zebsdk {

namespace {

// The reads of one batch, all in the snapshot of txn: from the read cache
// when it holds a key's value from that very snapshot (what the
// transaction would read), else from the engine, and then kept for later
// reads.
class SnapshotReads {
 public:
  SnapshotReads(KMdReadOnlyTxn& txn, KMdReadCache* cache, const char* table)
      : txn_(txn),
        cache_(cache),
        table_(table),
        readIn_(cache != nullptr ? mdbx_txn_id(txn.engineTxn()) : 0) {}
  // A value copied out of the cache is released however the batch ends (a
  // host's bag may throw).
  ~SnapshotReads() { std::free(hit_.data); }
  SnapshotReads(const SnapshotReads&) = delete;
  SnapshotReads& operator=(const SnapshotReads&) = delete;

  // The value of key in *data and *length (valid until the next read);
  // false when the key is missing.
  bool read(const char* key, const char** data, size_t* length) {
    KMdReadCache::Address at{};
    if (readIn_ != 0) {
      at = KMdReadCache::address(table_, key);
      if (cache_->find(at, readIn_, &hit_)) {
        *data = hit_.data;
        *length = static_cast<size_t>(hit_.length);
        return true;
      }
    }
    if (!txn_.value(KMdVal(key), value_)) return false;
    *data = value_.data();
    *length = value_.size();
    if (readIn_ != 0) cache_->store(at, readIn_, *data, *length);
    return true;
  }

 private:
  KMdReadOnlyTxn& txn_;
  KMdReadCache* const cache_;
  const char* const table_;
  const uint64_t readIn_;
  ConfigBuffer hit_{nullptr, 0};
  KMdOutVal value_;
};

// Runs write on the key of each of count items (keyAt(i) names it; a null
// key is a failed item). False at the first failure when allOrNothing.
template <typename KeyAt, typename Write>
bool writeEach(uint64_t count, KeyAt keyAt, Write write, bool allOrNothing) {
  for (uint64_t i = 0; i < count; ++i) {
    const char* key = keyAt(i);
    const bool ok = key != nullptr && write(key);
    if (!ok && allOrNothing) return false;
  }
  return true;
}

}  // namespace

bool KMdDbSubDatabase::putPairs(KMdEnv* env, KMdReadWriteTxn& txn, IConfigs* pairs, bool allOrNothing,
                                const char* tag) {
  // A bag that cannot name its key has no pair to write: a failed pair.
  return writeEach(
      pairs->count(), [pairs](uint64_t i) { return pairs->keyAt(i); },
      [&](const char* key) {
        const char* value = pairs->getValue(key);
        const size_t valueLength = value != nullptr ? std::strlen(value) : 0;
        return fitsLimits(env, std::strlen(key), valueLength, tag, __LINE__) &&
               txn.setValue(KMdVal(key), KMdVal(value), 0);
      },
      allOrNothing);
}

bool KMdDbSubDatabase::removeKeys(KMdReadWriteTxn& txn, IStringList* keys, bool allOrNothing) {
  return writeEach(
      keys->size(), [keys](uint64_t i) { return keys->at(i); },
      [&](const char* key) { return txn.remove(KMdVal(key)); }, allOrNothing);
}

WriteResult KMdDbSubDatabase::multiWrite(KMdEnv* env, IConfigs* pairs, bool allOrNothing) {
  PerfScope scope("KMdDbSubDatabase::multiWrite");
  if (pairs == nullptr) return WriteResult::failed();
  return writeInTableGrowing(
      env, name_, {"KMdDbSubDatabase::multiWrite", __LINE__, "KMdTxn::multiWrite commit txn error"},
      [&](KMdReadWriteTxn& txn) {
        return putPairs(env, txn, pairs, allOrNothing, "KMdDbSubDatabase::multiWrite");
      });
}

WriteResult KMdDbSubDatabase::multiRemove(KMdEnv* env, IStringList* keys, bool allOrNothing) {
  PerfScope scope("KMdDbSubDatabase::multiRemove");
  if (keys == nullptr) return WriteResult::failed();
  return writeInTableGrowing(
      env, name_, {"KMdDbSubDatabase::multiRemove", __LINE__, "KMdTxn::multiRemove commit txn error"},
      [&](KMdReadWriteTxn& txn) { return removeKeys(txn, keys, allOrNothing); });
}

bool KMdDbSubDatabase::multiRead(KMdEnv* env, IStringList* keys, IConfigs* out, bool allOrNothing) {
  PerfScope scope("KMdDbSubDatabase::multiRead");
  if (keys == nullptr || out == nullptr) return false;
  KMdReadOnlyTxn txn;
  if (!beginReadTable(env, name_.c_str(), txn)) return false;
  SnapshotReads reads(txn, env->readCache(), name_.c_str());
  const uint64_t size = keys->size();
  for (uint64_t i = 0; i < size; ++i) {
    const char* key = keys->at(i);
    const char* data = nullptr;
    size_t length = 0;
    if (key != nullptr && reads.read(key, &data, &length)) {
      out->setValue(key, static_cast<int32_t>(std::strlen(key)), length == 0 ? "" : data,
                    static_cast<int32_t>(length));
    } else if (allOrNothing) {
      out->clear();
      return false;
    }
    // else: the bag ignores a null value, the key is simply absent
  }
  return true;
}

WriteResult KMdDbSubDatabase::overwrite(KMdEnv* env, OverwriteRequest* request, bool allOrNothing) {
  PerfScope scope("KMdDbSubDatabase::overwrite");
  if (request == nullptr) return WriteResult::failed();
  // A failed step aborts: the request is applied whole or not at all.
  return writeInTableGrowing(
      env, name_, {"KMdDbSubDatabase::overwrite", __LINE__, "KMdTxn::overwrite commit txn error"},
      [&](KMdReadWriteTxn& txn) {
        return (!request->clearFirst || txn.emptyDb()) &&
               (request->keysToRemove == nullptr || removeKeys(txn, request->keysToRemove, allOrNothing)) &&
               (request->pairsToWrite == nullptr ||
                putPairs(env, txn, request->pairsToWrite, allOrNothing, "KMdDbSubDatabase::overwrite"));
      });
}

template <typename Visit>
bool KMdDbSubDatabase::forEachPair(KMdEnv* env, Visit visit, uint64_t* readIn) {
  if (!usable(env)) return false;
  KMdReadOnlyTxn txn;
  if (!beginReadTable(env, name_.c_str(), txn)) return false;
  if (readIn != nullptr) *readIn = mdbx_txn_id(txn.engineTxn());
  std::unique_ptr<KMdCursor> cursor = txn.createCursor();
  if (!cursor || !cursor->isValid()) return false;
  KMdVal key;
  KMdVal data;
  // The walk ends where next answers a non-zero code (MDBX_NOTFOUND after
  // the last pair): asking eof before every step as well would only repeat
  // that answer once per key.
  int rc = static_cast<int>(cursor->first(key, data));
  if (rc != 0) {
    txn.noteResult(rc);
    return rc == MDBX_NOTFOUND;
  }
  do {
    visit(key, data);
  } while ((rc = static_cast<int>(cursor->next(key, data))) == 0);
  // A listing that stopped anywhere but after its last pair (at a damaged
  // page, say) is not a whole listing.
  txn.noteResult(rc);
  return rc == MDBX_NOTFOUND;
}

bool KMdDbSubDatabase::subDbKeys(KMdEnv* env, IStringList* out) {
  PerfScope scope("KMdDbSubDatabase::subDbKeys");
  if (out == nullptr || !usable(env)) return false;
  // As for single reads: a thread that holds no transaction of its own is
  // served the listing of the current snapshot from the cache.
  KMdReadCache* cache = env->readCache();
  const uint64_t recent = cache != nullptr && env->threadCounts(false) == nullptr ? env->recentTxnid() : 0;
  auto listing = recent != 0 ? cache->listings().find(name_.c_str(), recent) : nullptr;
  if (listing) {
    listing->forEach([out](const char* key) { out->add(key); });
    return true;
  }
  // The host's list copies each text anyway.
  KMdListingCache::Builder keys(name_, recent != 0);
  uint64_t readIn = 0;
  const bool whole = forEachPair(
      env, [out, &keys](const KMdVal& key, const KMdVal&) { out->add(keys.add(key.data(), key.size())); },
      &readIn);
  if (whole && recent != 0) cache->keepListing(keys, readIn);
  return whole;
}

bool KMdDbSubDatabase::subDbKVs(KMdEnv* env, IConfigs* out) {
  PerfScope scope("KMdDbSubDatabase::subDbKVs");
  if (out == nullptr) return false;
  return forEachPair(env, [out](const KMdVal& key, const KMdVal& data) {
    out->setValue(key.toString().c_str(), data.toString().c_str());
  });
}

}  // namespace zebsdk
