// ZEBMishapMgr: the recovery coordinator the manager owns. Decides on
// putting a backup into place, rebuilding or switching after a failed open,
// the backup folder, and holds the process marker. restoreDbFile,
// retryOpenDb and updateBackupPath run only inside the opening sequence on
// the initializing thread; backups may come from the maintenance thread and
// backupNow at once and are serialised by backupMutex_.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "util/mutex.h"
#include "util/thread_annotations.h"

namespace zebsdk {

class KDataBase;
class ZEBBackup;
class ZEBRestore;
class ZEBProcessMutex;

class ZEBMishapMgr {
 public:
  ZEBMishapMgr();
  ~ZEBMishapMgr();
  ZEBMishapMgr(const ZEBMishapMgr&) = delete;
  ZEBMishapMgr& operator=(const ZEBMishapMgr&) = delete;

  // Both expect the caller to hold the folder's recovery lock exclusively
  // (the opening sequence does): they prove the files unused before they
  // touch them, but only the lock keeps others from opening them meanwhile.
  bool restoreDbFile(const char* destination);
  bool retryOpenDb(KDataBase* db);
  void updateBackupPath(KDataBase* db) ZEB_EXCLUDES(backupMutex_);

  void createProcessMutex();
  void releaseProcessMutex();
  bool isAnotherProcessRunning() const;

  void takeBackup() ZEB_EXCLUDES(backupMutex_);
  // The maintenance thread's test before takeBackup. Not a pure question:
  // it runs the manager's test write (checkDbWritable) and isBackupDue.
  bool isBackupNeeded();
  // backupNow's test before takeBackup. Not a pure question: it runs the
  // manager's test write (checkDbWritable).
  bool canBackup();
  // True when the backup period has run out. Not a pure question: a stored
  // backup time in the future (the clock went back) is written back as 0.
  bool isBackupDue();
  // The final step at shutdown: may take a last backup. It does not release
  // the marker: the manager's uninit calls releaseProcessMutex only after it
  // has closed the database, so no other process takes this one for gone
  // while its files are still open.
  void finishBackup() ZEB_EXCLUDES(backupMutex_);

  // The store of this run was created empty (nothing to restore): its
  // backups keep the previous copy in "bak~".
  void setStoreCreatedEmpty(bool empty) ZEB_EXCLUDES(backupMutex_);

  // Copies taken under backupMutex_, for tests.
  std::string backupPath() const ZEB_EXCLUDES(backupMutex_) {
    zebutil::MutexLock lock(backupMutex_);
    return backupPath_;
  }
  bool backedUp() const ZEB_EXCLUDES(backupMutex_) {
    zebutil::MutexLock lock(backupMutex_);
    return backedUp_;
  }
  ZEBRestore* restore() const { return restore_.get(); }

  // The backups that could stand in for folder, best first (the restore's
  // candidates without folder itself).
  std::vector<std::string> backupsFor(const char* folder);

 private:
  bool ensureRestore();
  // The restore candidates other than destination, in their order.
  std::vector<std::string> candidatesFor(const char* destination);
  // performRestore, its outcome in "is_perform_restore".
  bool rebuildFromBackup(KDataBase* db);
  // switchDb, its outcome in "is_switch".
  bool switchFolder(KDataBase* db);
  // The early stops of updateBackupPath: no backups are taken.
  void clearBackupTargetLocked() ZEB_REQUIRES(backupMutex_);
  // True when backupPath_ may receive a backup now. In the temporary tree it
  // creates the backup folder, private to this user, and gives false unless
  // the root and that folder are private.
  bool prepareBackupTarget() ZEB_REQUIRES(backupMutex_);
  // Why prepareBackupTarget gave false, in the error log.
  void logSkippedTarget() const ZEB_REQUIRES(backupMutex_);
  // runBackupLocked, marking the run as backed up when a backup was taken.
  // Gives the time its copy got under way (0: none did), for the caller to
  // record in the host's settings once it has let go of backupMutex_.
  int64_t backUpLocked() ZEB_REQUIRES(backupMutex_);
  // Runs one backup into backupPath_, *startedMs as for backUpLocked; false
  // when none was attempted.
  bool runBackupLocked(int64_t* startedMs) ZEB_REQUIRES(backupMutex_);

  mutable zebutil::Mutex backupMutex_;  // two backups never interleave
  std::unique_ptr<ZEBBackup> backup_ ZEB_GUARDED_BY(backupMutex_);
  std::unique_ptr<ZEBRestore> restore_;
  std::unique_ptr<ZEBProcessMutex> processMutex_;
  std::string backupPath_ ZEB_GUARDED_BY(backupMutex_);
  // backupPath_ is the temporary backup root.
  bool backupInTemp_ ZEB_GUARDED_BY(backupMutex_) = false;
  // The chosen backup root could not be used.
  bool backupRootMissing_ ZEB_GUARDED_BY(backupMutex_) = false;
  bool backedUp_ ZEB_GUARDED_BY(backupMutex_) = false;
  bool storeCreatedEmpty_ ZEB_GUARDED_BY(backupMutex_) = false;
};

}  // namespace zebsdk
