#include "storage/kmd_sub_database.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>

#include "env/perf_scope.h"
#include "env/zeb_env.h"
#include "storage/kdatabase.h"
#include "storage/kmd_cursor.h"
#include "storage/kmd_env.h"
#include "storage/kmd_error.h"
#include "storage/kmd_op_steps.h"
#include "storage/kmd_read_cache.h"
#include "storage/kmd_txn.h"
#include "util/rw_mutex.h"

namespace zebsdk {

namespace {

// Copies a value found into the host's buffer: the old array released, a
// new one of length + 1 bytes (none for an empty value).
void copyOut(const KMdOutVal& value, ConfigBuffer* out) {
  char* copy = nullptr;
  if (value.size() > 0) {
    copy = static_cast<char*>(std::malloc(value.size() + 1));
    if (copy == nullptr) throw std::bad_alloc();
    std::memcpy(copy, value.data(), value.size());
    copy[value.size()] = '\0';
  }
  std::free(out->data);
  out->data = copy;
  out->length = static_cast<int32_t>(value.size());
}

}  // namespace

bool KMdDbSubDatabase::readValue(KMdEnv* env, const char* name, const char* key, ConfigBuffer* out) {
  PerfScope scope("KMdDbSubDatabase::getValue");
  if (key == nullptr || out == nullptr || !usable(env)) return false;
  // The cache serves a thread that holds no transaction of its own here (one
  // that does takes the engine's road, which refuses the nested read).
  KMdReadCache* cache = env->readCache();
  if (cache != nullptr && (name == nullptr || env->threadCounts(false) != nullptr)) cache = nullptr;
  KMdReadCache::Address at{};
  if (cache != nullptr) {
    at = KMdReadCache::address(name, key);
    // The entry loads while the store's last commit is read; an address
    // with no entry goes to the engine without the validation.
    if (cache->prefetch(at)) {
      const uint64_t recent = env->recentTxnid();
      if (recent != 0 && cache->find(at, recent, out)) return true;
    }
  }
  KMdReadOnlyTxn txn;
  if (!beginReadTable(env, name, txn)) return false;
  KMdOutVal value;
  if (!txn.value(KMdVal(key), value)) return false;
  copyOut(value, out);
  if (cache != nullptr) {
    // Tagged with the snapshot the value was read in: served only while no
    // later commit exists.
    const uint64_t readIn = mdbx_txn_id(txn.engineTxn());
    if (readIn != 0) cache->store(at, readIn, value.data(), value.size());
  }
  return true;
}

void KMdDbSubDatabase::enqueue(PendingOp op) {
  zebutil::WriterMutexLock lock(queueLock_);
  queue_.push_back(std::move(op));
}

size_t KMdDbSubDatabase::pendingCount() {
  zebutil::ReaderMutexLock lock(queueLock_);
  return queue_.size();
}

bool KMdDbSubDatabase::fitsLimits(KMdEnv* env, const char* key, const char* value, const char* tag,
                                  int32_t site) const {
  if (!usable(env)) return true;  // refused on the way in anyway
  const size_t keyLength = std::strlen(key);
  const size_t valueLength = value ? std::strlen(value) : 0;
  const bool fits = keyLength <= env->maxKeySize() && valueLength <= env->maxValueSize();
  if (!fits) {
    // As the engine would have answered at the put.
    recordError(tag, static_cast<uint32_t>(site), static_cast<uint32_t>(MDBX_BAD_VALSIZE));
    setLastWriteStatus(WriteStatus::Failed);
  }
  if (keyLength > env->maxKeySize()) {
    ZEBEnv::logError(tag, site, "key of %zu bytes refused in sub-database %s: the store takes at most %zu",
                     keyLength, name_.c_str(), env->maxKeySize());
    return false;
  }
  if (valueLength > env->maxValueSize()) {
    ZEBEnv::logError(tag, site, "value of %zu bytes refused in sub-database %s: the store takes at most %zu",
                     valueLength, name_.c_str(), env->maxValueSize());
    return false;
  }
  return true;
}

bool KMdDbSubDatabase::setValue(KMdEnv* env, const char* key, const char* value, bool immediate) {
  PerfScope scope("KMdDbSubDatabase::setValue");
  if (key == nullptr) return false;
  // A write the engine can never take fails now, not at a later flush.
  if (!fitsLimits(env, key, value, "KMdDbSubDatabase::setValue", __LINE__)) return false;
  if (!immediate) {
    enqueue(PendingOp{key, value ? value : "", PendingOp::kSet});
    return true;
  }
  return writeGrowingMap([&] {
    auto txn = openWriteTable(env, name_);
    if (!txn) return false;
    if (!txn->setValue(KMdVal(key), KMdVal(value), 0)) {
      // The value's length only: values hold secrets.
      ZEBEnv::logError("KMdDbSubDatabase::setValue", __LINE__,
                       "KMdTxn::setValue key:%s value length:%zu failed.", key,
                       value ? std::strlen(value) : size_t{0});
      abortWrite(*txn);
      return false;
    }
    return finishWrite(*txn, "KMdDbSubDatabase::setValue", __LINE__, "KMdTxn::setValue commit txn error");
  });
}

bool KMdDbSubDatabase::remove(KMdEnv* env, const char* key, bool immediate) {
  PerfScope scope("KMdDbSubDatabase::remove");
  if (key == nullptr) return false;
  if (!fitsLimits(env, key, nullptr, "KMdDbSubDatabase::remove", __LINE__)) return false;
  if (!immediate) {
    enqueue(PendingOp{key, std::string(), PendingOp::kRemove});
    return true;
  }
  return writeGrowingMap([&] {
    auto txn = openWriteTable(env, name_);
    if (!txn) return false;
    if (!txn->remove(KMdVal(key))) {
      ZEBEnv::logError("KMdDbSubDatabase::remove", __LINE__, "KMdTxn::remove key:%s failed", key);
      abortWrite(*txn);
      return false;
    }
    return finishWrite(*txn, "KMdDbSubDatabase::remove", __LINE__, "KMdTxn::remove commit txn error");
  });
}

namespace {

// A failed put or removal that leaves the rest of the batch writable: the
// entry is skipped. Any other failure (a full map, a transaction the engine
// has marked broken) fails every later step too: stop at once, instead of
// logging one failure per queued entry.
bool entryOnlyFailure(int rc) {
  return rc == MDBX_BAD_VALSIZE || rc == MDBX_EINVAL || rc == MDBX_NOTFOUND;
}

// Failures that writing the same batch again cannot cure, though the batch
// without one of its entries might land: an entry too big for what is left
// of the map at its largest, or for one transaction. A busy writer, a full
// disk or an I/O error are the store's state, not an entry's fault.
bool incurableByRetry(int rc) {
  return entryOnlyFailure(rc) || rc == MDBX_MAP_FULL || rc == MDBX_TXN_FULL || rc == MDBX_PAGE_FULL;
}

bool applyOp(KMdReadWriteTxn& txn, const PendingOp& op) {
  if (op.kind == PendingOp::kSet) return txn.setValue(KMdVal(op.key), KMdVal(op.value), 0);
  if (op.kind == PendingOp::kRemove) return txn.remove(KMdVal(op.key));
  return true;
}

}  // namespace

void KMdDbSubDatabase::requeueAtHead(std::deque<PendingOp>* batch) {
  zebutil::WriterMutexLock lock(queueLock_);
  queue_.insert(queue_.begin(), std::make_move_iterator(batch->begin()),
                std::make_move_iterator(batch->end()));
  batch->clear();
}

KMdDbSubDatabase::FlushResult KMdDbSubDatabase::flushEntryByEntry(KMdEnv* env, std::deque<PendingOp> batch) {
  while (!batch.empty()) {
    const PendingOp& op = batch.front();
    int rc = MDBX_SUCCESS;
    bool begun = true;
    const bool landed = writeGrowingMap([&] {
      auto txn = openWriteTable(env, name_);
      if (!txn) {
        begun = false;
        return false;
      }
      begun = true;
      if (!applyOp(*txn, op)) {
        rc = txn->lastDataError();
        abortWrite(*txn);
        return false;
      }
      if (txn->commit()) return true;
      rc = txn->lastDataError();
      return false;
    });
    if (landed) {
      batch.pop_front();
      continue;
    }
    if (!begun || !incurableByRetry(rc)) {
      const bool busy = lastWriteStatus() == WriteStatus::Busy;
      requeueAtHead(&batch);
      setLastWriteStatus(busy ? WriteStatus::Busy : WriteStatus::Failed);
      return busy ? FlushResult::Busy : FlushResult::Failed;
    }
    // Alone it still fails: it would block its sub-database's queue for
    // ever. Drop it, once, with the reason.
    ZEBEnv::logError(
        "KMdDbSubDatabase::flush", __LINE__,
        "buffered %s of a key of %zu bytes in sub-database %s dropped: it cannot be written (rc=%d)",
        op.kind == PendingOp::kRemove ? "removal" : "write", op.key.size(), name_.c_str(), rc);
    batch.pop_front();
  }
  setLastWriteStatus(WriteStatus::Ok);
  return FlushResult::Done;
}

KMdDbSubDatabase::FlushResult KMdDbSubDatabase::flushOnce(KMdEnv* env, bool mayGrow) {
  PerfScope scope("KMdDbSubDatabase::flush");
  if (pendingCount() == 0 || !usable(env)) return FlushResult::Done;
  auto txn = openWriteTable(env, name_);
  if (!txn) return lastWriteStatus() == WriteStatus::Busy ? FlushResult::Busy : FlushResult::Failed;
  std::deque<PendingOp> batch;
  {
    zebutil::WriterMutexLock lock(queueLock_);
    batch.swap(queue_);
  }
  bool broken = false;
  bool committed = false;
  try {
    for (const PendingOp& op : batch) {
      if (!applyOp(*txn, op) && !entryOnlyFailure(txn->lastDataError())) {
        broken = true;
        break;
      }
    }
    committed = !broken && txn->commit();
  } catch (...) {
    // A throwing log callback (or an allocation failure) in the middle: the
    // transaction aborts (here, where nothing unwinds any more); the batch
    // is kept for the next try.
    try {
      if (txn->isOpen()) txn->abort();
    } catch (...) {
    }
    txn.reset();
    setLastWriteStatus(WriteStatus::Failed);
    requeueAtHead(&batch);
    throw;
  }
  if (committed) {
    setLastWriteStatus(WriteStatus::Ok);
    return FlushResult::Done;
  }
  const int failure = txn->lastDataError();
  if (broken) abortWrite(*txn);
  txn.reset();
  setLastWriteStatus(WriteStatus::Failed);
  // A map that filled up grows to its largest size once (as every write
  // path does), then the batch is tried again.
  if (failure == MDBX_MAP_FULL && mayGrow && takeMapGrowable()) {
    requeueAtHead(&batch);
    ZEBEnv::logError("KMdDbSubDatabase::flush", __LINE__, "map full, raised to %d bytes, flushing again: %s",
                     KMdEnv::kMaxDbSize, name_.c_str());
    return flushOnce(env, false);
  }
  // One entry that can never be written must not hold the rest back: the
  // batch is tried entry by entry, once.
  if (incurableByRetry(failure)) return flushEntryByEntry(env, std::move(batch));
  // Keep the batch: it goes back ahead of whatever was queued meanwhile, so
  // the order of writes holds.
  requeueAtHead(&batch);
  return FlushResult::Failed;
}

void KMdDbSubDatabase::flush(KMdEnv* env) {
  flushOnce(env, true);
}

size_t KMdDbSubDatabase::flushUntil(KMdEnv* env, std::chrono::steady_clock::time_point deadline) {
  auto pause = std::chrono::milliseconds(5);
  while (flushOnce(env, true) == FlushResult::Busy) {
    // The calling thread holding the writer itself would wait for nothing.
    if (env->writeTxnCount() != 0) break;
    // Wait out an in-process writer without logging each try; an engine
    // writer of another process is only seen by trying.
    do {
      if (std::chrono::steady_clock::now() + pause > deadline) return pendingCount();
      std::this_thread::sleep_for(pause);
      pause = std::min(pause * 2, std::chrono::milliseconds(100));
    } while (!env->noWriteTxn());
  }
  return pendingCount();
}

bool KMdDbSubDatabase::dropDbi(KMdEnv* env) {
  PerfScope scope("KMdDbSubDatabase::dropDbi");
  auto txn = openWriteTable(env, name_);
  if (!txn) return false;
  if (!txn->dropDb()) {
    ZEBEnv::logError("KMdDbSubDatabase::dropDbi", __LINE__, "KMdTxn::dropDb failed");
    abortWrite(*txn);
    return false;
  }
  return finishWrite(*txn, "KMdDbSubDatabase::dropDbi", __LINE__, "KMdTxn::dropDb commit txn error");
}

}  // namespace zebsdk
