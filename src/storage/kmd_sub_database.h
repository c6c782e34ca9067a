// KMdDbSubDatabase: the operations on one named sub-database (one engine
// table), and the queue of buffered single writes and removals waiting for
// the next flush. Shared through the database's registry with running
// operations. Every operation opens its own transaction; a batch is one
// transaction. Reads never see queued entries until a flush wrote them.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include <zebsdk/host_types.h>

#include "storage/kmd_pending_queue.h"
#include "storage/kmd_write_result.h"
#include "util/mutex.h"
#include "util/thread_annotations.h"

namespace zebsdk {

class KMdEnv;
class KMdReadWriteTxn;

class KMdDbSubDatabase {
 public:
  explicit KMdDbSubDatabase(std::string name) : name_(std::move(name)) {}
  KMdDbSubDatabase(const KMdDbSubDatabase&) = delete;
  KMdDbSubDatabase& operator=(const KMdDbSubDatabase&) = delete;

  const std::string& name() const { return name_; }

  ReadResult getValue(KMdEnv* env, const char* key, ConfigBuffer* out) {
    return readValue(env, name_.c_str(), key, out);
  }
  // getValue of the sub-database name, without an object: NotFound for a
  // missing key or sub-database, Damaged when the engine found the file
  // damaged, Busy or Failed with the engine's code otherwise.
  static ReadResult readValue(KMdEnv* env, const char* name, const char* key, ConfigBuffer* out);
  // The writes answer what happened (a buffered one: Ok once queued).
  WriteResult setValue(KMdEnv* env, const char* key, const char* value, bool immediate);
  WriteResult remove(KMdEnv* env, const char* key, bool immediate);
  // Writes the queue in one transaction (Ok when it committed or nothing was
  // queued). A busy writer leaves the queue for the next flush; a failed
  // commit puts the batch back at the head of the queue in its order, ahead
  // of entries queued meanwhile, or writes it entry by entry when it can
  // never pass whole. A map that filled up grows once and the batch is
  // tried again.
  WriteResult flush(KMdEnv* env);
  // flush that, while the writer is busy, tries again until deadline (small
  // sleeps). Returns the number of entries still queued afterwards.
  size_t flushUntil(KMdEnv* env, std::chrono::steady_clock::time_point deadline);
  WriteResult dropDbi(KMdEnv* env);
  WriteResult multiWrite(KMdEnv* env, IConfigs* pairs, bool allOrNothing);
  WriteResult multiRemove(KMdEnv* env, IStringList* keys, bool allOrNothing);
  [[nodiscard]] bool multiRead(KMdEnv* env, IStringList* keys, IConfigs* out, bool allOrNothing);
  WriteResult overwrite(KMdEnv* env, OverwriteRequest* request, bool allOrNothing);
  [[nodiscard]] bool subDbKeys(KMdEnv* env, IStringList* out);
  [[nodiscard]] bool subDbKVs(KMdEnv* env, IConfigs* out);

  // The number of queued entries.
  size_t pendingCount();

 private:
  PendingQueue takeQueue();
  // Writes batch in txn and commits; a failed step aborts. Failed carries
  // the engine's code of the step or commit that failed. A throw on the way
  // aborts the transaction and puts the batch back before it goes on.
  WriteResult commitBatch(std::unique_ptr<KMdReadWriteTxn> txn, PendingQueue& batch);
  // What becomes of a batch that commitBatch answered written for.
  WriteResult settleBatch(KMdEnv* env, const WriteResult& written, PendingQueue batch);
  // Writes batch one entry per transaction; an entry that fails alone for a
  // reason retrying cannot cure is dropped with one log line. Stops at the
  // first other failure and puts what is left back at the head of the queue.
  WriteResult flushEntryByEntry(KMdEnv* env, PendingQueue batch);
  void requeueAtHead(PendingQueue* batch);
  // Hands a written batch's buffers to the queue when it is empty and they
  // are at most kReusedBytes: the next writes fill them instead of growing
  // new ones. Larger buffers go: a queue does not keep a large batch's
  // memory.
  void reuseBuffers(PendingQueue batch);
  static constexpr size_t kReusedBytes = size_t{2} << 20;
  // The engine's key and value limits for a key and value of these
  // lengths; logs and gives false when passed.
  [[nodiscard]] bool fitsLimits(KMdEnv* env, size_t keyLength, size_t valueLength, const char* tag,
                                int32_t site) const;
  void enqueue(PendingOp op);
  // Puts every pair of pairs; false at the first failure when allOrNothing.
  // A pair over the engine's limits fails as a single write of it would.
  [[nodiscard]] bool putPairs(KMdEnv* env, KMdReadWriteTxn& txn, IConfigs* pairs, bool allOrNothing,
                              const char* tag);
  [[nodiscard]] bool removeKeys(KMdReadWriteTxn& txn, IStringList* keys, bool allOrNothing);
  // Walks the table in key order, handing each pair to visit; false when
  // the table or its cursor cannot be opened (an empty table is true).
  // *readIn (when given) gets the id of the transaction walked.
  template <typename Visit>
  [[nodiscard]] bool forEachPair(KMdEnv* env, Visit visit, uint64_t* readIn = nullptr);

  // Plain: every buffered write takes it, and a reader side would only
  // serve pendingCount.
  zebutil::Mutex queueLock_;
  PendingQueue queue_ ZEB_GUARDED_BY(queueLock_);
  const std::string name_;
};

}  // namespace zebsdk
