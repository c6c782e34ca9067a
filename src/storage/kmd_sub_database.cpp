#include "storage/kmd_sub_database.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>
#include <thread>

#include <zebsdk/client/log_markers.h>

#include "env/perf_scope.h"
#include "env/zeb_env.h"
#include "storage/kmd_cursor.h"
#include "storage/kmd_env.h"
#include "storage/kmd_error.h"
#include "storage/kmd_op_steps.h"
#include "storage/kmd_read_cache.h"
#include "storage/kmd_txn.h"
#include "util/mutex.h"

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

ReadResult KMdDbSubDatabase::readValue(KMdEnv* env, const char* name, const char* key, ConfigBuffer* out) {
  PerfScope scope("KMdDbSubDatabase::getValue");
  if (key == nullptr || out == nullptr) return ReadResult::failedBecause("no key or no buffer");
  if (!usable(env)) return ReadResult::failedBecause("the store is not open");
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
      if (recent != 0 && cache->find(at, recent, out)) return ReadResult::ok();
    }
  }
  KMdReadOnlyTxn txn;
  if (!beginReadTable(env, name, txn)) {
    if (!txn.isOpen()) return readFailure(txn.lastBeginError()).in("begin a read");
    return readFailure(txn.table() != nullptr ? txn.table()->openRc() : 0).in("open the sub-database");
  }
  KMdOutVal value;
  if (!txn.value(KMdVal(key), value)) return readFailure(txn.lastDataError());
  copyOut(value, out);
  if (cache != nullptr) {
    // Tagged with the snapshot the value was read in: served only while no
    // later commit exists.
    const uint64_t readIn = mdbx_txn_id(txn.engineTxn());
    if (readIn != 0) cache->store(at, readIn, value.data(), value.size());
  }
  return ReadResult::ok();
}

void KMdDbSubDatabase::enqueue(PendingOp op) {
  zebutil::MutexLock lock(queueLock_);
  queue_.push(op);
}

size_t KMdDbSubDatabase::pendingCount() {
  zebutil::MutexLock lock(queueLock_);
  return queue_.size();
}

bool KMdDbSubDatabase::fitsLimits(KMdEnv* env, size_t keyLength, size_t valueLength, const char* tag,
                                  int32_t site) const {
  if (!usable(env)) return true;  // refused on the way in anyway
  const bool fits = keyLength <= env->maxKeySize() && valueLength <= env->maxValueSize();
  if (!fits) {
    // As the engine would have answered at the put.
    recordError(tag, static_cast<uint32_t>(site), static_cast<uint32_t>(MDBX_BAD_VALSIZE));
  }
  if (keyLength > env->maxKeySize()) {
    ZEBEnv::logError(tag, site, "%s %zu %s %s: the store takes %s%zu", client::detail::kMarkKeyOf, keyLength,
                     client::detail::kMarkInputRefused, name_.c_str(), client::detail::kMarkLimit,
                     env->maxKeySize());
    return false;
  }
  if (valueLength > env->maxValueSize()) {
    ZEBEnv::logError(tag, site, "%s %zu %s %s: the store takes %s%zu", client::detail::kMarkValueOf,
                     valueLength, client::detail::kMarkInputRefused, name_.c_str(),
                     client::detail::kMarkLimit, env->maxValueSize());
    return false;
  }
  return true;
}

WriteResult KMdDbSubDatabase::setValue(KMdEnv* env, const char* key, const char* value, bool immediate) {
  PerfScope scope("KMdDbSubDatabase::setValue");
  if (key == nullptr) return WriteResult::failed();
  const std::string_view keyText(key);
  const std::string_view valueText = value != nullptr ? std::string_view(value) : std::string_view();
  // A write the engine can never take fails now, not at a later flush.
  if (!fitsLimits(env, keyText.size(), valueText.size(), "KMdDbSubDatabase::setValue", __LINE__)) {
    return WriteResult::failed(MDBX_BAD_VALSIZE);
  }
  if (!immediate) {
    enqueue(PendingOp{keyText, valueText, PendingOp::kSet});
    return WriteResult::ok();
  }
  const auto put = [&](KMdReadWriteTxn& txn) {
    if (txn.setValue(KMdVal(key), KMdVal(value), 0)) return true;
    // The value's length only: values hold secrets.
    ZEBEnv::logError("KMdDbSubDatabase::setValue", __LINE__,
                     "KMdTxn::setValue key:%s value length:%zu failed.", key,
                     value ? std::strlen(value) : size_t{0});
    return false;
  };
  return writeInTableGrowing(
      env, name_, {"KMdDbSubDatabase::setValue", __LINE__, "KMdTxn::setValue commit txn error"}, put);
}

WriteResult KMdDbSubDatabase::remove(KMdEnv* env, const char* key, bool immediate) {
  PerfScope scope("KMdDbSubDatabase::remove");
  if (key == nullptr) return WriteResult::failed();
  const std::string_view keyText(key);
  if (!fitsLimits(env, keyText.size(), 0, "KMdDbSubDatabase::remove", __LINE__)) {
    return WriteResult::failed(MDBX_BAD_VALSIZE);
  }
  if (!immediate) {
    enqueue(PendingOp{keyText, std::string_view(), PendingOp::kRemove});
    return WriteResult::ok();
  }
  const auto removeKey = [&](KMdReadWriteTxn& txn) {
    if (txn.remove(KMdVal(key))) return true;
    ZEBEnv::logError("KMdDbSubDatabase::remove", __LINE__, "KMdTxn::remove key:%s failed", key);
    return false;
  };
  return writeInTableGrowing(
      env, name_, {"KMdDbSubDatabase::remove", __LINE__, "KMdTxn::remove commit txn error"}, removeKey);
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

void KMdDbSubDatabase::requeueAtHead(PendingQueue* batch) {
  zebutil::MutexLock lock(queueLock_);
  batch->append(queue_);
  queue_.swap(*batch);
  batch->clear();
}

PendingQueue KMdDbSubDatabase::takeQueue() {
  PendingQueue batch;
  zebutil::MutexLock lock(queueLock_);
  batch.swap(queue_);
  return batch;
}

WriteResult KMdDbSubDatabase::flushEntryByEntry(KMdEnv* env, PendingQueue batch) {
  while (!batch.empty()) {
    const PendingOp& op = batch.front();
    bool begun = false;
    const WriteResult landed = writeGrowingMap([&] {
      WriteTable table = openWriteTable(env, name_);
      begun = table.txn != nullptr;
      if (!begun) return table.result;
      if (!applyOp(*table.txn, op)) return abortWrite(*table.txn);
      return commitWrite(*table.txn);
    });
    if (!landed.isOk() && (!begun || !incurableByRetry(landed.code()))) {
      requeueAtHead(&batch);
      return landed;
    }
    if (!landed.isOk()) {
      // Alone it still fails: it would block its sub-database's queue for
      // ever. Drop it, once, with the reason.
      ZEBEnv::logError(
          "KMdDbSubDatabase::flush", __LINE__,
          "buffered %s of a key of %zu bytes in sub-database %s dropped: it cannot be written (%s%d)",
          op.kind == PendingOp::kRemove ? "removal" : "write", op.key.size(), name_.c_str(),
          client::detail::kMarkCode, landed.code());
    }
    batch.pop_front();
  }
  return WriteResult::ok();
}

WriteResult KMdDbSubDatabase::commitBatch(std::unique_ptr<KMdReadWriteTxn> txn, PendingQueue& batch) {
  try {
    for (const PendingOp& op : batch) {
      if (!applyOp(*txn, op) && !entryOnlyFailure(txn->lastDataError())) return abortWrite(*txn);
    }
    return commitWrite(*txn);
  } catch (...) {
    // A throwing log callback (or an allocation failure) in the middle: the
    // transaction aborts (here, where nothing unwinds any more); the batch
    // is kept for the next try.
    try {
      if (txn->isOpen()) txn->abort();
    } catch (...) {
    }
    txn.reset();
    requeueAtHead(&batch);
    throw;
  }
}

void KMdDbSubDatabase::reuseBuffers(PendingQueue batch) {
  if (!batch.emptyKeepingBuffers(kReusedBytes)) return;
  zebutil::MutexLock lock(queueLock_);
  if (queue_.empty()) queue_.swap(batch);
}

WriteResult KMdDbSubDatabase::settleBatch(KMdEnv* env, const WriteResult& written, PendingQueue batch) {
  if (written.isOk()) {
    reuseBuffers(std::move(batch));
    return written;
  }
  // One entry that can never be written must not hold the rest back: the
  // batch is tried entry by entry, once.
  if (incurableByRetry(written.code())) return flushEntryByEntry(env, std::move(batch));
  // Keep the batch: it goes back ahead of whatever was queued meanwhile, so
  // the order of writes holds.
  requeueAtHead(&batch);
  return written;
}

WriteResult KMdDbSubDatabase::flush(KMdEnv* env) {
  PerfScope scope("KMdDbSubDatabase::flush");
  for (bool mayGrow = true;; mayGrow = false) {
    if (pendingCount() == 0 || !usable(env)) return WriteResult::ok();
    WriteTable table = openWriteTable(env, name_);
    if (!table.txn) return table.result;
    PendingQueue batch = takeQueue();
    const WriteResult written = commitBatch(std::move(table.txn), batch);
    // A map that filled up grows to its largest size once (as every write
    // path does), then the batch is tried again.
    const bool grown = written.code() == MDBX_MAP_FULL && mayGrow && written.mapCanGrow();
    if (!grown) return settleBatch(env, written, std::move(batch));
    requeueAtHead(&batch);
    ZEBEnv::logError("KMdDbSubDatabase::flush", __LINE__, "map full, raised to %d bytes, flushing again: %s",
                     KMdEnv::kMaxDbSize, name_.c_str());
  }
}

size_t KMdDbSubDatabase::flushUntil(KMdEnv* env, std::chrono::steady_clock::time_point deadline) {
  auto pause = std::chrono::milliseconds(5);
  while (flush(env).kind() == WriteResult::Kind::Busy) {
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

WriteResult KMdDbSubDatabase::dropDbi(KMdEnv* env) {
  PerfScope scope("KMdDbSubDatabase::dropDbi");
  const WriteSite site{"KMdDbSubDatabase::dropDbi", __LINE__, "KMdTxn::dropDb commit txn error"};
  return writeInTable(env, name_, site, [](KMdReadWriteTxn& txn) {
    if (txn.dropDb()) return true;
    ZEBEnv::logError("KMdDbSubDatabase::dropDbi", __LINE__, "KMdTxn::dropDb failed");
    return false;
  });
}

}  // namespace zebsdk
