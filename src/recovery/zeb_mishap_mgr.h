// ZEBMishapMgr: the recovery coordinator the manager owns. Decides on
// putting a backup into place, rebuilding or switching after a failed open,
// the backup folder, and holds the process marker. restoreDbFile,
// retryOpenDb and updateBackupPath run only inside the opening sequence on
// the initializing thread; backups may come from the maintenance thread and
// backupNow at once and are serialised by backupMutex_.
#pragma once

#include <memory>
#include <mutex>
#include <string>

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
  void updateBackupPath(KDataBase* db);

  void createProcessMutex();
  void releaseProcessMutex();
  bool isAnotherProcessRunning() const;

  void takeBackup();
  bool isBackupNeeded();
  bool canBackup();
  bool isBackupDue();
  // The final step at shutdown: may take a last backup. It does not release
  // the marker: the manager's uninit calls releaseProcessMutex only after it
  // has closed the database, so no other process takes this one for gone
  // while its files are still open.
  void finishBackup();

  // The store of this run was created empty (nothing to restore): its
  // backups keep the previous copy in "bak~".
  void setStoreCreatedEmpty(bool empty);

  const std::string& backupPath() const { return backupPath_; }
  bool backedUp() const { return backedUp_; }
  ZEBRestore* restore() const { return restore_.get(); }

 private:
  bool ensureRestore();
  // backupPath_ may receive a backup now (the temporary tree only while it
  // is private to this user). Requires backupMutex_.
  bool backupTargetUsable() const;
  // Runs one backup into backupPath_; false when none was attempted.
  // Requires backupMutex_.
  bool runBackupLocked();

  std::unique_ptr<ZEBBackup> backup_;
  std::unique_ptr<ZEBRestore> restore_;
  std::unique_ptr<ZEBProcessMutex> processMutex_;
  // backupPath_, backupInTemp_, backedUp_ and backup_ change under
  // backupMutex_ (updateBackupPath, takeBackup, finishBackup).
  std::string backupPath_;
  bool backupInTemp_ = false;       // backupPath_ is the temporary backup root
  bool backupRootMissing_ = false;  // the chosen backup root could not be used
  bool backedUp_ = false;
  bool storeCreatedEmpty_ = false;
  std::mutex backupMutex_;  // two backups never interleave
};

}  // namespace zebsdk
