// KMdDb: the KDataBase over one libmdbx environment (one database folder),
// with the registry of sub-databases shared with running operations.
//
// openDb, closeDb, reopenDb and cleanupDb must not run while other
// operations on the same database are in progress (initialization, recovery
// and shutdown run them alone).
#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "storage/kdatabase.h"
#include "storage/kmd_db_generation.h"
#include "util/rw_mutex.h"
#include "util/thread_annotations.h"
#include "util/use_gate.h"

namespace zebsdk {

class KMdEnv;
class KMdDbSubDatabase;
class KMDdbWriteTxn;

class KMdDb final : public KDataBase {
 public:
  KMdDb();
  ~KMdDb() override;
  KMdDb(const KMdDb&) = delete;
  KMdDb& operator=(const KMdDb&) = delete;

  bool openDb(const char* path) override;
  // Opens path as a read-only view (kmd_env.h): the engine opens it read
  // only, reads are served, every write is refused with "recovery in
  // progress". The view ends with closeDb.
  bool openReadOnlyView(const char* path);
  bool isReadOnlyView() const;
  bool reopenDb() override;
  void closeDb() override;
  bool getValue(const char* subDbName, const char* key, ConfigBuffer* buffer) override;
  bool setValue(const char* subDbName, const char* key, const char* value, bool immediate) override;
  bool remove(const char* subDbName, const char* key, bool immediate) override;
  void flushAll() override;
  void flush(const char* subDbName) override;
  const char* dbName() override;
  bool isValid() override;
  bool isWriteOk() override;
  void setWriteOk(bool ok) override;
  bool backupDb(const char* targetFile) override;
  bool restoreDb(const char* sourceDir) override;
  bool cleanupDb() override;
  int32_t errorCode() override;
  bool dropSubDb(const char* subDbName) override;
  bool multiWrite(const char* subDbName, IConfigs* pairs, bool allOrNothing) override;
  bool multiRemove(const char* subDbName, IStringList* keys, bool allOrNothing) override;
  bool multiRead(const char* subDbName, IStringList* keys, IConfigs* out, bool allOrNothing) override;
  bool overwrite(const char* subDbName, OverwriteRequest* request, bool allOrNothing) override;
  bool subDbNames(IStringList* out) override;
  bool subDbKVs(const char* subDbName, IConfigs* out) override;
  bool subDbKeys(const char* subDbName, IStringList* out) override;
  IWriteTxn* createWriteTxn() override;
  bool clearByWriteTxn(IWriteTxn* txn, bool deleteSubDb) override;
  bool setValueByWriteTxn(IWriteTxn* txn, const char* key, const char* value) override;
  void releaseWriteTxn(IWriteTxn* txn) override;
  WriteResult setValueNow(const char* subDbName, const char* key, const char* value) override;

  // The flush run at shutdown (closeDb, the manager's uninit): waits about
  // 3 s for a busy writer instead of failing at once. Entries it still could
  // not write stay queued; the close that follows tries once more and logs
  // how many entries of which sub-database it had to drop.
  void flushAllFinal();
  // Buffered entries not yet written, over every registered sub-database.
  size_t pendingCount();

  // The registered sub-database for name, created on first use; empty for a
  // null name.
  [[nodiscard]] std::shared_ptr<KMdDbSubDatabase> getSubDb(const char* name);

  // Called by a write handle that goes while its database still has the
  // environment it was made with.
  void untrackWriteTxn(KMDdbWriteTxn* txn);

  // The environment (null when closed). Outside the operations above, use
  // it only inside a UseScope of useGate().
  KMdEnv* environment() const { return env_.get(); }
  // Every operation runs inside this gate; the close shuts it and waits for
  // the threads inside, so that a call racing with the close fails instead
  // of using a freed environment. Closed until the first open.
  zebutil::UseGate& useGate() { return gate_; }
  // The id of the store's last commit (KMdEnv::recentTxnid); 0 while closed.
  uint64_t recentTxnid();

 private:
  bool isEnvUsable() const;
  // openDb, as a read-only view when view is true.
  bool openAs(const char* path, bool view);
  // True (after logging the refusal) when this is a read-only view.
  bool refusedAsView() const;
  // Empties the registry, logging what each sub-database could not write.
  void forgetSubDbs();
  // flushAll and flushAllFinal inside the gate.
  void flushAllNow();
  void flushAllFinalNow();
  WriteResult writeValue(const char* subDbName, const char* key, const char* value, bool immediate);
  // The handle behind txn when it is one of this database's, else null.
  KMDdbWriteTxn* ownHandle(IWriteTxn* txn) const;
  // Flushes every registered sub-database, waiting for a busy writer until
  // deadline; returns whether everything was written.
  bool flushAllUntil(std::chrono::steady_clock::time_point deadline);
  // The registered sub-databases, copied out so no lock is held while they
  // work.
  std::vector<std::shared_ptr<KMdDbSubDatabase>> registeredSubDbs();
  std::atomic<bool> writeOk_{false};
  std::unique_ptr<KMdEnv> env_;
  std::string name_;
  zebutil::RwMutex registryLock_;
  // Ordered, with a transparent comparison: a lookup by the caller's name
  // builds no string (every buffered write makes one).
  using Registry = std::map<std::string, std::shared_ptr<KMdDbSubDatabase>, std::less<>>;
  Registry registry_ ZEB_GUARDED_BY(registryLock_);
  // The entry the last lookup found: writes come in runs to one
  // sub-database, and one comparison of its name costs less than the map's
  // walk. Stored and read under the reader lock; entries go only under the
  // writer lock, which clears it first.
  std::atomic<const Registry::value_type*> lastFound_{nullptr};
  // Moved on with every new environment and when one goes: write handles
  // made before stop using the environment (see kmd_write_txn.h).
  KMdDbGeneration generation_;
  // The write handles made since the last open, not yet released.
  zebutil::RwMutex handlesLock_;
  std::unordered_set<KMDdbWriteTxn*> handles_ ZEB_GUARDED_BY(handlesLock_);
  // Set when a final flush gave up on a busy writer, so the close that
  // follows tries once instead of waiting again.
  std::atomic<bool> finalFlushGaveUp_{false};
  zebutil::UseGate gate_{false};
};

// The map's upper size for an open of directory: from the size of its data
// file "mdbx.dat" (32 MiB when there is none).
int32_t chooseDbSizeUpper(const std::string& directory);

}  // namespace zebsdk
