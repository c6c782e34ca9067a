// KMdDbSubDatabase: the operations on one named sub-database (one engine
// table), and the queue of buffered single writes and removals waiting for
// the next flush. Shared through the database's registry with running
// operations. Every operation opens its own transaction; a batch is one
// transaction. Reads never see queued entries until a flush wrote them.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <string>

#include <zebsdk/host_types.h>

#include "util/rw_mutex.h"
#include "util/thread_annotations.h"

namespace zebsdk {

class KMdEnv;
class KMdReadWriteTxn;

struct PendingOp {
  static constexpr uint32_t kSet = 1;
  static constexpr uint32_t kRemove = 2;
  std::string key;
  std::string value;  // empty for a removal
  uint32_t kind = 0;
};

class KMdDbSubDatabase {
 public:
  explicit KMdDbSubDatabase(std::string name) : name_(std::move(name)) {}
  KMdDbSubDatabase(const KMdDbSubDatabase&) = delete;
  KMdDbSubDatabase& operator=(const KMdDbSubDatabase&) = delete;

  const std::string& name() const { return name_; }

  bool getValue(KMdEnv* env, const char* key, ConfigBuffer* out) {
    return readValue(env, name_.c_str(), key, out);
  }
  // getValue of the sub-database name, without an object.
  static bool readValue(KMdEnv* env, const char* name, const char* key, ConfigBuffer* out);
  bool setValue(KMdEnv* env, const char* key, const char* value, bool immediate);
  bool remove(KMdEnv* env, const char* key, bool immediate);
  // Writes the queue in one transaction. A busy writer leaves the queue for
  // the next flush; a failed commit puts the batch back at the head of the
  // queue in its order, ahead of entries queued meanwhile.
  void flush(KMdEnv* env);
  // flush that, while the writer is busy, tries again until deadline (small
  // sleeps). Returns the number of entries still queued afterwards.
  size_t flushUntil(KMdEnv* env, std::chrono::steady_clock::time_point deadline);
  bool dropDbi(KMdEnv* env);
  bool multiWrite(KMdEnv* env, IConfigs* pairs, bool allOrNothing);
  bool multiRemove(KMdEnv* env, IStringList* keys, bool allOrNothing);
  bool multiRead(KMdEnv* env, IStringList* keys, IConfigs* out, bool allOrNothing);
  bool overwrite(KMdEnv* env, OverwriteRequest* request, bool allOrNothing);
  bool subDbKeys(KMdEnv* env, IStringList* out);
  bool subDbKVs(KMdEnv* env, IConfigs* out);

  // The number of queued entries.
  size_t pendingCount();

 private:
  enum class FlushResult { Done, Busy, Failed };
  // mayGrow: a full map may be raised to its largest size and the batch
  // tried once more.
  FlushResult flushOnce(KMdEnv* env, bool mayGrow);
  // Writes batch one entry per transaction; an entry that fails alone for a
  // reason retrying cannot cure is dropped with one log line. Stops at the
  // first other failure and puts what is left back at the head of the queue.
  FlushResult flushEntryByEntry(KMdEnv* env, std::deque<PendingOp> batch);
  void requeueAtHead(std::deque<PendingOp>* batch);
  // The engine's key and value limits; logs and gives false when passed.
  bool fitsLimits(KMdEnv* env, const char* key, const char* value, const char* tag, int32_t site) const;
  void enqueue(PendingOp op);
  // Puts every pair of pairs; false at the first failure when allOrNothing.
  bool putPairs(KMdReadWriteTxn& txn, IConfigs* pairs, bool allOrNothing);
  bool removeKeys(KMdReadWriteTxn& txn, IStringList* keys, bool allOrNothing);
  // Walks the table in key order, handing each pair to visit; false when
  // the table or its cursor cannot be opened (an empty table is true).
  // *readIn (when given) gets the id of the transaction walked.
  template <typename Visit>
  bool forEachPair(KMdEnv* env, Visit visit, uint64_t* readIn = nullptr);

  zebutil::RwMutex queueLock_;
  std::deque<PendingOp> queue_ ZEB_GUARDED_BY(queueLock_);
  const std::string name_;
};

}  // namespace zebsdk
