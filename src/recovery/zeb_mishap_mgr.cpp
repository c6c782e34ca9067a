#include "recovery/zeb_mishap_mgr.h"
#include "storage/engine_folder.h"
#include "storage/restore_db.h"

#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "env/current_parts.h"
#include "env/zeb_env.h"
#include "env/zeb_report_holder.h"
#include "recovery/zeb_backup.h"
#include "recovery/zeb_restore.h"
#include "report/config_value_ops.h"
#include "storage/db_owner.h"
#include "storage/deep_check.h"
#include "storage/kdatabase.h"
#include "storage/kmd_db.h"
#include "storage/writability_stamp.h"
#include "util/zeb_process_mutex.h"
#include "util/zebutil.h"

namespace zebsdk {
namespace {

constexpr const char* kRestoreFileTag = "ZEBMishapMgr::restoreDbFile";
constexpr const char* kRetryTag = "ZEBMishapMgr::retryOpenDb";

// Runs the manager's test write (checkDbWritable).
bool passesTestWrite() {
  DbOwner* manager = currentDbOwner();
  return manager != nullptr && manager->checkDbWritable().isOk();
}

// Where the backups of a database go, by the kind of folder it lies in
// (tested in this order): a cloud process backs up into the temporary tree,
// and never from the temporary backup folder; any other process into the
// suite's root, or from the backup folder into the priority folder.
enum class BackupTarget { None, Suite, Temp, Priority };

BackupTarget backupTargetFor(const char* name, bool cloud) {
  if (ZEBEnv::isPriorityDbPath(name)) return cloud ? BackupTarget::Temp : BackupTarget::Suite;
  if (ZEBEnv::isBackupDbPath(name)) return cloud ? BackupTarget::Temp : BackupTarget::Priority;
  if (ZEBEnv::isTempBackupDbPath(name)) return cloud ? BackupTarget::None : BackupTarget::Suite;
  return BackupTarget::None;
}

std::string backupRootOf(BackupTarget target) {
  switch (target) {
    case BackupTarget::Suite:
      return ZEBEnv::getBackupRootDir(false);
    case BackupTarget::Temp:
      return ZEBEnv::getBackupRootDir(true);
    case BackupTarget::Priority:
      return ZEBEnv::getPriorityDbPath();
    case BackupTarget::None:
      break;
  }
  return std::string();
}

int64_t storedBackupTimeMs(const char* key) {
  return toInt64(ZEBEnv::getSetting(key, ConfigValue::makeInt32(0)));
}

// Writes the time a backup's copy got under way (0: none did) to the host's
// settings. Called with no lock held: the host's callback may be slow or
// call back into the SDK.
void recordBackupTime(int64_t startedMs) {
  if (startedMs > 0) ZEBEnv::setSetting(ZEBBackup::backupTimeKey(), ConfigValue::makeInt64(startedMs));
}

int64_t backupPeriodMs() {
  return static_cast<int64_t>(ZEBEnv::getBackupCycles()) * 60000;
}

// After the data file went aside (to aside): the engine's other files go
// too. False when the folder is not clear for a copy; a data file that could
// not be moved aside stays where it is.
bool clearForCopy(const char* destination, const std::string& aside) {
  const bool hadData = zebutil::isFileExist(ZEBEnv::getDbFilePath(destination, false).c_str());
  // A folder that is missing or holds no engine file is clean already.
  if (!hadData && ZEBRestore::hasDatabaseFiles(destination)) {
    if (const zebutil::SysResult cleaned = zebutil::cleanupDb(destination); !cleaned) {
      ZEBEnv::logError(kRestoreFileTag, __LINE__, "database files not cleared: %s",
                       cleaned.describe().c_str());
      ZEBRestore::putBack(aside, destination);
      return false;
    }
  }
  return !hadData;
}

// A copy carries the test-write stamp of the database it was taken from,
// often young enough to spare the copy its own test write. Aging it makes
// the open that follows prove the copy writable. A copy that does not even
// open is left to that open to find out.
void ageStamp(const char* folder) {
  KMdDb copy;
  if (copy.openDb(folder)) static_cast<void>(ageTestWriteStamp(&copy));
  copy.closeDb();
}

// Copies into destination the first candidate whose copy succeeds.
bool copyFirstCandidate(const std::vector<std::string>& candidates, const char* destination) {
  for (const std::string& candidate : candidates) {
    // As in the rebuild: a copy that fails its check is passed over.
    if (const DeepCheck check = deepCheckOnce(candidate, 0); check.damaged()) {
      ZEBEnv::logError(kRestoreFileTag, __LINE__, "backup fails its check (%s), passed over, path=%s",
                       check.reason.c_str(), candidate.c_str());
      continue;
    }
    if (!ZEBEnv::isSuiteProcess()) continue;
    if (const StepResult copied = zebutil::restoreDb(candidate.c_str(), destination); !copied) {
      ZEBEnv::logError(kRestoreFileTag, __LINE__, "backup not copied in, path=%s: %s", candidate.c_str(),
                       copied.describe().c_str());
      continue;
    }
    ageStamp(destination);
    ZEBEnv::logInfo(kRestoreFileTag, __LINE__, "resetDbFile success");
    return true;
  }
  return false;
}

}  // namespace

ZEBMishapMgr::ZEBMishapMgr() = default;

ZEBMishapMgr::~ZEBMishapMgr() {
  backup_.reset();
  restore_.reset();
  processMutex_.reset();
}

bool ZEBMishapMgr::ensureRestore() {
  if (!restore_) restore_.reset(new (std::nothrow) ZEBRestore());
  return restore_ != nullptr;
}

bool ZEBMishapMgr::restoreDbFile(const char* destination) {
  if (!ensureRestore()) return false;
  if (!ZEBEnv::isSuiteProcess()) return false;
  if (destination == nullptr) return false;
  // With nothing to bring, clearing the destination would only lose the
  // database it may still hold.
  const std::vector<std::string> candidates = candidatesFor(destination);
  if (candidates.empty()) return false;
  if (zebutil::isDbInUse(destination)) {
    ZEBEnv::logError(kRestoreFileTag, __LINE__, "database in use by another process, not replaced, path=%s",
                     destination);
    return false;
  }
  // The store it replaces was not found damaged: it is kept, never deleted.
  const std::string aside = ZEBRestore::keepDataFileAside(destination);
  if (!clearForCopy(destination, aside)) return false;
  if (copyFirstCandidate(candidates, destination)) return true;
  ZEBRestore::putBack(aside, destination);
  return false;
}

std::vector<std::string> ZEBMishapMgr::backupsFor(const char* folder) {
  if (!ensureRestore() || folder == nullptr) return {};
  return candidatesFor(folder);
}

std::vector<std::string> ZEBMishapMgr::candidatesFor(const char* destination) {
  std::vector<std::string> candidates;
  for (std::string& candidate : restore_->restoreCandidates()) {
    if (!ZEBEnv::isSamePath(candidate.c_str(), destination)) candidates.push_back(std::move(candidate));
  }
  return candidates;
}

bool ZEBMishapMgr::retryOpenDb(KDataBase* db) {
  if (db == nullptr) return false;
  if (!ensureRestore()) return false;
  if (!ZEBEnv::isSuiteProcess()) return false;
  restore_->addTriedPath(db->dbName());

  const bool another = isAnotherProcessRunning();
  // The rebuild itself proves the files unused before it touches them (the
  // caller holds the folder's recovery lock, so nobody opens them meanwhile);
  // only the switch, which leaves the folder to others, needs this process
  // to be the only one.
  if (rebuildFromBackup(db)) return true;
  ZEBEnv::logInfo(kRetryTag, __LINE__, "try switch db, isAnotherProcessRunning=%d", another ? 1 : 0);
  if (another) return false;
  return switchFolder(db);
}

bool ZEBMishapMgr::rebuildFromBackup(KDataBase* db) {
  if (restore_->performRestore(db)) {
    if (restore_->startedEmpty()) setStoreCreatedEmpty(true);
    ZEBReportHolder::setDbReportValue("is_perform_restore", "2");
    ZEBEnv::logInfo(kRetryTag, __LINE__, "performRestore success");
    return true;
  }
  ZEBReportHolder::setDbReportValue("is_perform_restore", "1");
  return false;
}

bool ZEBMishapMgr::switchFolder(KDataBase* db) {
  ZEBEnv::logInfo(kRetryTag, __LINE__, "do switch db");
  if (restore_->switchDb(db)) {
    ZEBReportHolder::setDbReportValue("is_switch", "2");
    return true;
  }
  ZEBReportHolder::setDbReportValue("is_switch", "1");
  return false;
}

void ZEBMishapMgr::updateBackupPath(KDataBase* db) {
  if (db == nullptr) return;
  zebutil::MutexLock lock(backupMutex_);
  const char* name = currentEnv() == nullptr ? nullptr : db->dbName();
  if (name == nullptr || *name == '\0') {
    clearBackupTargetLocked();
    return;
  }
  const BackupTarget target = backupTargetFor(name, ZEBEnv::isCloudProcess());
  backupPath_ = backupRootOf(target);
  backupInTemp_ = target == BackupTarget::Temp && !backupPath_.empty();
  backupRootMissing_ = target != BackupTarget::None && backupPath_.empty();
  if (backupRootMissing_) {
    ZEBEnv::logError("ZEBMishapMgr::updateBackupPath", __LINE__, "backup root unavailable, no backups taken");
  }
  ZEBEnv::logInfo("ZEBMishapMgr::updateBackupPath", __LINE__, "backup path=%s", backupPath_.c_str());
}

void ZEBMishapMgr::clearBackupTargetLocked() {
  backupPath_.clear();
  backupInTemp_ = false;
}

void ZEBMishapMgr::createProcessMutex() {
  if (!processMutex_) {
    const std::string folder = ZEBEnv::getProcessMarkerDir();
    if (!folder.empty()) {
      if (auto made = zebutil::ensureDir(folder.c_str()); !made)
        ZEBEnv::logError("ZEBMishapMgr::createProcessMutex", __LINE__, "marker folder not created: %s",
                         made.describe().c_str());
    }
    processMutex_ = std::make_unique<ZEBProcessMutex>(kProcessMutexName, folder);
    // Counted as another process running: no backup or recovery of this
    // one will say why otherwise.
    if (const zebutil::SysResult& failed = processMutex_->failure(); !failed) {
      ZEBEnv::logError("ZEBMishapMgr::createProcessMutex", __LINE__,
                       "process marker unusable, another process counts as running: %s",
                       failed.describe().c_str());
    }
  }
}

void ZEBMishapMgr::releaseProcessMutex() {
  processMutex_.reset();
}

bool ZEBMishapMgr::isAnotherProcessRunning() const {
  return processMutex_ && processMutex_->isExist();
}

bool ZEBMishapMgr::prepareBackupTarget() {
  if (backupPath_.empty()) return false;
  if (!backupInTemp_) return true;
  // The temporary tree may be shared: back up there only while its root and
  // backup folder are still private to this user.
  if (ZEBEnv::getBackupRootDir(true) != backupPath_) return false;
  const std::string dir = ZEBEnv::getBackupDir(backupPath_.c_str(), false);
  return !dir.empty() && zebutil::makePrivateDir(dir.c_str()).isOk();
}

void ZEBMishapMgr::logSkippedTarget() const {
  if (!backupPath_.empty()) {
    ZEBEnv::logError("ZEBMishapMgr::takeBackup", __LINE__,
                     "backup folder not private, skipped, backup path=%s", backupPath_.c_str());
  } else if (backupRootMissing_) {
    ZEBEnv::logError("ZEBMishapMgr::takeBackup", __LINE__, "backup root unavailable, backup skipped");
  }
}

int64_t ZEBMishapMgr::backUpLocked() {
  int64_t startedMs = 0;
  if (runBackupLocked(&startedMs)) backedUp_ = true;
  return startedMs;
}

bool ZEBMishapMgr::runBackupLocked(int64_t* startedMs) {
  if (!prepareBackupTarget()) {
    logSkippedTarget();
    return false;
  }
  if (!backup_) backup_.reset(new (std::nothrow) ZEBBackup());
  if (!backup_) return false;
  backup_->setStoreCreatedEmpty(storeCreatedEmpty_);
  backup_->dbBackup(backupPath_.c_str());
  *startedMs = backup_->takeStartedMs();
  // A backup skipped because its target was in use counts as not done.
  return !backup_->lastSkipped();
}

void ZEBMishapMgr::setStoreCreatedEmpty(bool empty) {
  zebutil::MutexLock lock(backupMutex_);
  storeCreatedEmpty_ = empty;
}

void ZEBMishapMgr::takeBackup() {
  int64_t startedMs = 0;
  {
    zebutil::MutexLock lock(backupMutex_);
    if (!handlerReady()) return;
    startedMs = backUpLocked();
  }
  recordBackupTime(startedMs);
}

bool ZEBMishapMgr::isBackupNeeded() {
  return handlerReady() && ZEBEnv::isSuiteProcess() && passesTestWrite() && isBackupDue();
}

bool ZEBMishapMgr::canBackup() {
  return handlerReady() && passesTestWrite();
}

bool ZEBMishapMgr::isBackupDue() {
  const char* key = ZEBBackup::backupTimeKey();
  const int64_t last = storedBackupTimeMs(key);
  if (last <= 0) return true;  // never backed up
  const int64_t now = zebutil::getCurrentTimeMs();
  if (last >= now) {
    // The clock went back: start the period again from now on.
    ZEBEnv::setSetting(key, ConfigValue::makeInt32(0));
    return false;
  }
  return now - last >= backupPeriodMs();
}

void ZEBMishapMgr::finishBackup() {
  {
    zebutil::MutexLock lock(backupMutex_);
    if (backedUp_ || backupPath_.empty()) return;
  }
  // Asked with no lock held: it reads the host's settings.
  if (!isBackupNeeded()) return;
  int64_t startedMs = 0;
  {
    zebutil::MutexLock lock(backupMutex_);
    // Another thread's backup may have run meanwhile.
    if (backedUp_ || backupPath_.empty()) return;
    startedMs = backUpLocked();
  }
  recordBackupTime(startedMs);
}

}  // namespace zebsdk
