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
#include "storage/kmd_lock.h"
#include "storage/kmd_op_steps.h"
#include "storage/kmd_read_cache.h"
#include "storage/kmd_txn.h"

namespace zebsdk {

namespace {

bool usable(KMdEnv* env) {
  return env != nullptr && env->isOpened();
}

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
  const KMdEnv::ThreadCounts* counts = cache != nullptr ? env->threadCounts(false) : nullptr;
  const uint64_t recent = cache != nullptr && counts == nullptr ? env->recentTxnid() : 0;
  KMdReadCache::Address at{};
  if (recent != 0 && name != nullptr) {
    at = KMdReadCache::address(name, key);
    if (cache->find(at, recent, out)) return true;
  }
  KMdReadOnlyTxn txn;
  if (!beginReadTable(env, name, txn)) return false;
  KMdOutVal value;
  if (!txn.value(KMdVal(key), value)) return false;
  copyOut(value, out);
  if (recent != 0 && name != nullptr) {
    // Tagged with the snapshot the value was read in: served only while no
    // later commit exists.
    const uint64_t readIn = mdbx_txn_id(txn.engineTxn());
    if (readIn != 0) cache->store(at, readIn, value.data(), value.size());
  }
  return true;
}

void KMdDbSubDatabase::enqueue(PendingOp op) {
  KMdExclusiveLock lock(queueLock_);
  queue_.push_back(std::move(op));
}

size_t KMdDbSubDatabase::pendingCount() {
  KMdSharedLock lock(queueLock_);
  return queue_.size();
}

bool KMdDbSubDatabase::setValue(KMdEnv* env, const char* key, const char* value, bool immediate) {
  PerfScope scope("KMdDbSubDatabase::setValue");
  if (key == nullptr) return false;
  if (!immediate) {
    enqueue(PendingOp{key, value ? value : "", PendingOp::kSet});
    return true;
  }
  auto txn = openWriteTable(env, name_);
  if (!txn) return false;
  if (!txn->setValue(KMdVal(key), KMdVal(value), 0)) {
    ZEBEnv::logError("KMdDbSubDatabase::setValue", __LINE__, "KMdTxn::setValue key:%s value:%s failed.", key,
                     value ? value : "");
    abortWrite(*txn);
    return false;
  }
  return finishWrite(*txn, "KMdDbSubDatabase::setValue", __LINE__, "KMdTxn::setValue commit txn error");
}

bool KMdDbSubDatabase::remove(KMdEnv* env, const char* key, bool immediate) {
  PerfScope scope("KMdDbSubDatabase::remove");
  if (key == nullptr) return false;
  if (!immediate) {
    enqueue(PendingOp{key, std::string(), PendingOp::kRemove});
    return true;
  }
  auto txn = openWriteTable(env, name_);
  if (!txn) return false;
  if (!txn->remove(KMdVal(key))) {
    ZEBEnv::logError("KMdDbSubDatabase::remove", __LINE__, "KMdTxn::remove key:%s failed", key);
    abortWrite(*txn);
    return false;
  }
  return finishWrite(*txn, "KMdDbSubDatabase::remove", __LINE__, "KMdTxn::remove commit txn error");
}

namespace {

// A failed put or removal that leaves the rest of the batch writable: the
// entry is skipped. Any other failure (a full map, a transaction the engine
// has marked broken) fails every later step too: stop at once, instead of
// logging one failure per queued entry.
bool entryOnlyFailure(int rc) {
  return rc == MDBX_BAD_VALSIZE || rc == MDBX_EINVAL || rc == MDBX_NOTFOUND;
}

}  // namespace

KMdDbSubDatabase::FlushResult KMdDbSubDatabase::flushOnce(KMdEnv* env, bool mayGrow) {
  PerfScope scope("KMdDbSubDatabase::flush");
  if (pendingCount() == 0 || !usable(env)) return FlushResult::Done;
  auto txn = openWriteTable(env, name_);
  if (!txn) return lastWriteStatus() == WriteStatus::Busy ? FlushResult::Busy : FlushResult::Failed;
  std::deque<PendingOp> batch;
  {
    KMdExclusiveLock lock(queueLock_);
    batch.swap(queue_);
  }
  bool broken = false;
  for (const PendingOp& op : batch) {
    bool done = true;
    if (op.kind == PendingOp::kSet) {
      done = txn->setValue(KMdVal(op.key), KMdVal(op.value), 0);
    } else if (op.kind == PendingOp::kRemove) {
      done = txn->remove(KMdVal(op.key));
    }
    if (!done && !entryOnlyFailure(txn->lastDataError())) {
      broken = true;
      break;
    }
  }
  const int dataError = txn->lastDataError();
  if (!broken && txn->commit()) {
    setLastWriteStatus(WriteStatus::Ok);
    return FlushResult::Done;
  }
  if (broken) abortWrite(*txn);
  txn.reset();
  // Keep the batch: it goes back ahead of whatever was queued meanwhile, so
  // the order of writes holds.
  setLastWriteStatus(WriteStatus::Failed);
  {
    KMdExclusiveLock lock(queueLock_);
    queue_.insert(queue_.begin(), std::make_move_iterator(batch.begin()),
                  std::make_move_iterator(batch.end()));
  }
  // A map that filled up grows to its largest size once (as a begin that
  // cannot extend the map does), then the batch is tried again.
  if (broken && dataError == MDBX_MAP_FULL && mayGrow && env->raiseToMaxSize()) {
    ZEBEnv::logError("KMdDbSubDatabase::flush", __LINE__, "map full, raised to %d bytes, flushing again: %s",
                     env->dbSizeUpper(), name_.c_str());
    return flushOnce(env, false);
  }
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
