// ZEBDbManager: routes the handler's operations to the database object,
// proves an opened database writable (tryWriteData), runs the opening
// sequence (initDb) and owns the database, the mishap manager and the
// maintenance timer. Takes no lock of its own.
//
// Threads. The init thread: the host's thread of init and uninit (the
// host runs nothing else meanwhile, zeb_handler.h) runs initDb, uninit and the
// destructor, and alone sets db_, mdDb_, mishapMgr_ and timer_. Host
// threads, any number at once: the routed operations, from the handler's
// slots once init has published the manager. The maintenance thread
// (timer_, manage_task.cpp): flushAll and backups through database() and
// mishapMgr(), only while isOpening() is false, whose release/acquire pair
// publishes what the sequence set up. The test write runs on any of them
// (the opening sequence, recovery, the maintenance task's backup check, a
// host's backupNow), also on two at once. flushOnExit runs on the process's
// exit flush while host threads may still call.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include <zebsdk/host_types.h>

#include "env/current_parts.h"
#include "storage/db_owner.h"

namespace zebutil {
class FolderLock;
}  // namespace zebutil

namespace zebsdk {

class KDataBase;
class KMdDb;
class ZEBMishapMgr;
class ZEBTimer;

class ZEBDbManager final : public DbOwner {
 public:
  // Empty: initDb builds the parts.
  ZEBDbManager();
  // Init thread. uninit's steps, then the timer, the mishap manager and the
  // database go, in this order.
  ~ZEBDbManager();
  ZEBDbManager(const ZEBDbManager&) = delete;
  ZEBDbManager& operator=(const ZEBDbManager&) = delete;

  // Routed operations, host threads: a DbType other than 0 or a missing
  // database gives false (null, nothing) silently; otherwise the database's
  // answer (kdatabase.h), under its use gate and nothing of the manager's.
  bool read(const char* subDbName, const char* key, ConfigBuffer* buffer, DbType dbType);
  bool write(const char* subDbName, const char* key, const char* value, bool immediate, DbType dbType);
  bool remove(const char* subDbName, const char* key, bool immediate, DbType dbType);
  bool dropSubDb(const char* subDbName, DbType dbType);
  bool multiWrite(const char* subDbName, IConfigs* pairs, bool allOrNothing, DbType dbType);
  bool multiRemove(const char* subDbName, IStringList* keys, bool allOrNothing, DbType dbType);
  bool multiRead(const char* subDbName, IStringList* keys, IConfigs* out, bool allOrNothing, DbType dbType);
  bool overWrite(const char* subDbName, OverwriteRequest* request, bool allOrNothing, DbType dbType);
  bool subDbNames(IStringList* out, DbType dbType);
  bool subDbKeys(const char* subDbName, IStringList* out, DbType dbType);
  void flush(DbType dbType);
  const char* dbName(DbType dbType);
  IWriteTxn* createWriteTxn(DbType dbType);
  bool clearByWriteTxn(IWriteTxn* txn, bool deleteSubDb);
  bool setValueByWriteTxn(IWriteTxn* txn, const char* key, const char* value);
  void releaseWriteTxn(IWriteTxn* txn);

  // The test write, on any thread; its outcome goes to the database's
  // setWriteOk (a read-only view is left not writable, untouched). A stamp
  // under a minute old spares the write; an unparsable one counts as
  // missing. A write refused only because another writer is busy is retried
  // for about 300 ms and then counts as writable (not as a failure). True
  // when it committed the stamp.
  bool tryWriteData();
  // Not a pure question: false without a database; otherwise it runs the
  // test write (tryWriteData) and gives isValid.
  bool checkDbWritable() override;

  // The opening sequence (manager_init.cpp), init thread: makes the mishap
  // manager and the default folder, then initPriorityDb.
  void initDb();
  // Chooses, restores, opens and proves the folder, falling back on
  // recovery and then on a read-only view; starts the maintenance timer.
  // Does nothing once a database exists. Failures land in the log and the
  // report (is the store usable: database()->isValid()).
  void initPriorityDb();
  // Init thread. Stop the timer, flush (waiting a bounded time for a busy
  // writer), finishBackup, close the database, then release the process
  // marker. The objects stay; a repeated call changes nothing visible.
  void uninit();
  // The exit flush's thread. The flush of a process that ends while the store
  // is open: as uninit's, without closing anything; logs how many entries it
  // could not write.
  void flushOnExit();

  // Null before initDb; set on the init thread, read by any once published.
  ZEBMishapMgr* mishapMgr() const { return mishapMgr_.get(); }
  KDataBase* database() const override { return db_.get(); }
  ZEBTimer* timer() const { return timer_.get(); }

  // Init thread only. Tests put a database of their own in place (for
  // example one whose writes fail) before driving the manager directly.
  void setDatabaseForTest(std::unique_ptr<KDataBase> db);
  // Tests of the maintenance task set the opening sequence's marks directly.
  void setOpenStateForTest(int64_t startMs, int64_t endMs, bool opening);

  // When the opening sequence made its database and when it ended (0: not
  // yet), read by the maintenance task's check for a blocked open.
  int64_t openStartMs() const { return openStartMs_.load(std::memory_order_acquire); }
  int64_t openEndMs() const { return openEndMs_.load(std::memory_order_acquire); }
  // Test writes that failed for another reason than a busy writer or space.
  int32_t writeFailCount() const { return writeFailCount_.load(std::memory_order_relaxed); }
  // Test writes refused for want of space (counted, never a reason to
  // recover).
  int32_t writeFullCount() const { return writeFullCount_.load(std::memory_order_relaxed); }
  // True while initPriorityDb runs: the maintenance task's flush and backup
  // wait until it has ended.
  bool isOpening() const { return opening_.load(std::memory_order_acquire); }

 private:
  // The private steps run on the init thread. After a failed open or test
  // write: under the folder's recovery lock, opens what another process's
  // recovery produced meanwhile, or hands the database to the mishap manager
  // (manager_init.cpp).
  bool recover(const std::string& openedIdentity);
  // When the data file of folder is no longer the one the open found
  // (another process rebuilt it), opens and proves the new one.
  bool openedRebuilt(const std::string& folder, const std::string& openedIdentity);
  // When another process holds the store past the waits: opens the newest
  // good backup of usedPath as a read-only view (kmd_db.h).
  bool openRecoveryView(const std::string& usedPath);

  // The steps of initPriorityDb, in their order (manager_init.cpp).
  struct FirstOpen;
  // Only a lone suite process goes back, and only when a backup could be put
  // into the priority folder; *usedPath becomes that folder then.
  void returnToPriorityFolder(std::string* usedPath);
  // The database object, and the start of the open's time budget.
  void createDatabase();
  // Starts the maintenance timer; a thread that cannot start is only logged.
  void startMaintenance();
  // A missing data file is logged and sends the sequence to the priority
  // folder.
  void choosePriorityForMissingFile(std::string* usedPath);
  // Under the folder's recovery lock: puts a backup in place of a missing
  // data file, then opens the folder unless the store is left to a suite
  // program. Creates the process marker.
  FirstOpen openUsedFolder(const std::string& usedPath, bool dataFileMissing);
  // False only when another process's recovery outlasted the wait.
  bool restoreMissingDataFile(zebutil::FolderLock* folderLock, const std::string& usedPath);
  // Runs the test write and the damage check of an opened store; a damaged
  // store is marked not writable, so that recovery replaces it.
  bool provedUsable();
  bool recoverFailedOpen(const FirstOpen& first, int32_t onceErrorType);
  // Reports whether another process runs; an opened folder becomes the
  // stored path type and the backup source, and without one this process
  // stops counting as a running one.
  void settleProcessRole(bool opened, bool view);
  void reportOpenOutcome(bool opened, int32_t onceErrorType, int32_t finalErrorType);

  std::unique_ptr<KDataBase> db_;
  KMdDb* mdDb_ = nullptr;  // db_ as its concrete type, for the final flush
  std::unique_ptr<ZEBMishapMgr> mishapMgr_;
  std::unique_ptr<ZEBTimer> timer_;
  std::atomic<int64_t> openStartMs_{0};
  std::atomic<int64_t> openEndMs_{0};
  std::atomic<int32_t> writeFailCount_{0};
  std::atomic<int32_t> writeFullCount_{0};
  std::atomic<bool> opening_{false};
  // A wait for another process's recovery lock ended at its bound.
  bool waitGaveUp_ = false;
};

// The current handler's manager (null without one): the slot holds the
// manager as its DbOwner face (env/current_parts.h), and only ever a manager.
inline ZEBDbManager* currentDbManager() {
  return static_cast<ZEBDbManager*>(currentDbOwner());
}

}  // namespace zebsdk
