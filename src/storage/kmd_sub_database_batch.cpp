// The batch and listing operations of a sub-database: one transaction each.
#include <cstring>

#include "env/perf_scope.h"
#include "env/zeb_env.h"
#include "storage/kmd_cursor.h"
#include "storage/kmd_damage.h"
#include "storage/kmd_env.h"
#include "storage/kmd_op_steps.h"
#include "storage/kmd_sub_database.h"
#include "storage/kmd_txn.h"

namespace zebsdk {

namespace {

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

bool KMdDbSubDatabase::putPairs(KMdReadWriteTxn& txn, IConfigs* pairs, bool allOrNothing) {
  // A bag that cannot name its key has no pair to write: a failed pair.
  return writeEach(
      pairs->count(), [pairs](uint64_t i) { return pairs->keyAt(i); },
      [&](const char* key) { return txn.setValue(KMdVal(key), KMdVal(pairs->getValue(key)), 0); },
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
      [&](KMdReadWriteTxn& txn) { return putPairs(txn, pairs, allOrNothing); });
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
  const uint64_t size = keys->size();
  for (uint64_t i = 0; i < size; ++i) {
    const char* key = keys->at(i);
    KMdOutVal value;
    const bool found = key != nullptr && txn.value(KMdVal(key), value);
    if (!found) {
      if (allOrNothing) {
        out->clear();
        return false;
      }
      continue;  // the bag ignores a null value: the key is simply absent
    }
    const int32_t keyLength = static_cast<int32_t>(std::strlen(key));
    if (value.size() == 0) {
      out->setValue(key, keyLength, "", 0);
    } else {
      out->setValue(key, keyLength, value.data(), static_cast<int32_t>(value.size()));
    }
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
               (request->pairsToWrite == nullptr || putPairs(txn, request->pairsToWrite, allOrNothing));
      });
}

template <typename Visit>
bool KMdDbSubDatabase::forEachPair(KMdEnv* env, Visit visit) {
  if (!usable(env)) return false;
  KMdReadOnlyTxn txn;
  if (!beginReadTable(env, name_.c_str(), txn)) return false;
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
  if (out == nullptr) return false;
  // One buffer for every key: the list copies each text anyway.
  std::string text;
  return forEachPair(env, [out, &text](const KMdVal& key, const KMdVal&) {
    text.assign(key.data() ? key.data() : "", key.size());
    out->add(text.c_str());
  });
}

bool KMdDbSubDatabase::subDbKVs(KMdEnv* env, IConfigs* out) {
  PerfScope scope("KMdDbSubDatabase::subDbKVs");
  if (out == nullptr) return false;
  return forEachPair(env, [out](const KMdVal& key, const KMdVal& data) {
    out->setValue(key.toString().c_str(), data.toString().c_str());
  });
}

}  // namespace zebsdk
