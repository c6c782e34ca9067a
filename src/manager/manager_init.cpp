// The opening sequence: chooses the database folder, puts it into a usable
// state, opens it, proves it writable, falls back on recovery, starts the
// maintenance timer and leaves its findings in the log and the report.

#include <string>
#include <system_error>

#include "env/current_parts.h"
#include "env/zeb_env.h"
#include "env/zeb_report_holder.h"
#include "manager/open_checks.h"
#include "manager/zeb_db_manager.h"
#include "manager/zeb_timer.h"
#include "recovery/zeb_mishap_mgr.h"
#include "storage/deep_check.h"
#include "storage/kmd_db.h"
#include "storage/kmd_env.h"
#include "util/folder_lock.h"
#include "util/zebutil.h"
#include "util/zebutil_space.h"

namespace zebsdk {
namespace {

constexpr const char* kTag = "ZEBDbManager::initPriorityDb";
constexpr int64_t kTimerPeriodMs = 60000;
// How long an open waits for another process's recovery of its folder. A
// recoverer that takes longer may be stopped (SIGSTOP, a debugger, a frozen
// session) and would hold every program of the suite: past the wait the
// open serves a read-only view of the newest good backup instead.
constexpr int64_t kRecoveryWaitMs = 1200;
// How long the view waits for a backup folder's own recovery lock.
constexpr int64_t kViewLockWaitMs = 300;

// Marks the sequence as running for the maintenance task, which leaves its
// flush and backup to a later tick meanwhile.
class OpeningGuard {
 public:
  explicit OpeningGuard(std::atomic<bool>* flag) : flag_(flag) {
    flag_->store(true, std::memory_order_release);
  }
  ~OpeningGuard() { flag_->store(false, std::memory_order_release); }
  OpeningGuard(const OpeningGuard&) = delete;
  OpeningGuard& operator=(const OpeningGuard&) = delete;

 private:
  std::atomic<bool>* flag_;
};

const char* nameOf(KDataBase* db) {
  const char* name = db->dbName();
  return name ? name : "";
}

void report(const char* key, int64_t value) {
  ZEBReportHolder::setDbReportValue(std::string(key), std::to_string(value));
}

// Takes a folder's recovery lock, waiting up to the recovery bound. False
// only when another process's recovery still runs after it; a lock file
// that cannot be used is logged and the sequence goes on as it always did.
bool takeRecoveryLock(zebutil::FolderLock* lock, zebutil::FolderLock::Mode mode) {
  switch (lock->lock(mode, kRecoveryWaitMs)) {
    case zebutil::FolderLock::Result::Held:
      return true;
    case zebutil::FolderLock::Result::Unavailable:
      ZEBEnv::logError(kTag, __LINE__, "recovery lock unavailable, going on without it, lock=%s",
                       lock->path().c_str());
      return true;
    case zebutil::FolderLock::Result::TimedOut:
      break;
  }
  ZEBEnv::logError(kTag, __LINE__, "another process's recovery still running after %lld ms, lock=%s",
                   static_cast<long long>(kRecoveryWaitMs), lock->path().c_str());
  return false;
}

constexpr const char* kProcessKindTag = "ZEBEnv::processKind";

// One line at every open, whatever the info switch: the kind this process
// got and what it means for recovery and backups.
void logProcessKind() {
  const std::string name = zebutil::getProcessName();
  // A program named after its product, not after a suite program, would
  // otherwise learn only that its damaged store did not open.
  if (!ZEBEnv::isSuiteProcess()) {
    ZEBEnv::logError(
        kProcessKindTag, __LINE__,
        "process kind: none, program \"%s\" is not a suite program: a damaged or missing store is not "
        "restored from backups, and no backups are taken on the cycle or at exit (backupNow still takes "
        "one)",
        name.c_str());
    return;
  }
  ZEBEnv::logError(
      kProcessKindTag, __LINE__,
      "process kind: %s, program \"%s\": recovery from backups and backups on the cycle and at exit%s",
      ZEBEnv::processKindName(), name.c_str(),
      ZEBEnv::isCloudProcess() ? " (in the temporary folder's backup root)" : "");
}

}  // namespace

bool ZEBDbManager::recover(const std::string& openedIdentity) {
  const std::string folder = nameOf(db_.get());
  zebutil::FolderLock recovery(folder.c_str());
  const auto gaveUp = [this] {
    waitGaveUp_ = true;
    db_->closeDb();
    return false;
  };
  // Shared first: when another process rebuilt the folder meanwhile, its
  // result is opened beside the others, none waiting for another's turn.
  if (!takeRecoveryLock(&recovery, zebutil::FolderLock::Mode::Shared)) return gaveUp();
  if (openedRebuilt(folder, openedIdentity)) return true;
  if (!takeRecoveryLock(&recovery, zebutil::FolderLock::Mode::Exclusive)) return gaveUp();
  // Another process may have rebuilt the folder between the two locks: then
  // its result is opened, not rebuilt again.
  if (openedRebuilt(folder, openedIdentity)) return true;
  return mishapMgr_->retryOpenDb(db_.get());
}

bool ZEBDbManager::openedRebuilt(const std::string& folder, const std::string& openedIdentity) {
  const std::string data = ZEBEnv::getDbFilePath(folder.c_str(), false);
  const std::string now = zebutil::fileIdentity(data.c_str());
  if (now.empty() || now == openedIdentity) return false;
  db_->closeDb();
  if (!db_->openDb(folder.c_str())) return false;
  tryWriteData();
  if (!db_->isValid()) return false;
  ZEBEnv::logInfo(kTag, __LINE__, "opened after another process's recovery, path=%s", folder.c_str());
  return true;
}

bool ZEBDbManager::openRecoveryView(const std::string& usedPath) {
  if (mdDb_ == nullptr) return false;
  db_->closeDb();
  for (const std::string& candidate : mishapMgr_->backupsFor(usedPath.c_str())) {
    zebutil::FolderLock lock(candidate.c_str());
    if (lock.lock(zebutil::FolderLock::Mode::Shared, kViewLockWaitMs) ==
        zebutil::FolderLock::Result::TimedOut)
      continue;
    if (mdDb_->openReadOnlyView(candidate.c_str())) {
      ZEBEnv::logError(kTag, __LINE__,
                       "recovery in progress: another process holds %s, reading the backup %s until the next "
                       "start, writes refused",
                       usedPath.c_str(), candidate.c_str());
      report("is_recovery_view", 1);
      return true;
    }
    mdDb_->closeDb();
  }
  return false;
}

void ZEBDbManager::initDb() {
  if (!mishapMgr_) mishapMgr_ = std::make_unique<ZEBMishapMgr>();
  const std::string& dir = ZEBEnv::getDefaultDbDir();
  if (!dir.empty() && !zebutil::isDirExist(dir.c_str())) zebutil::mkpath(dir.c_str());
  initPriorityDb();
}

// What the first open of the used folder left behind, for the steps after it.
struct ZEBDbManager::FirstOpen {
  bool leftForSuite = false;  // a missing store was left to a suite program
  bool lockTimedOut = false;  // another process's recovery outlasted the wait
  bool opened = false;
  std::string identity;  // the data file the open found, to spot a rebuild
};

void ZEBDbManager::initPriorityDb() {
  if (db_ || !currentEnv() || !mishapMgr_) return;
  OpeningGuard opening(&opening_);

  std::string usedPath = ZEBEnv::getUsedDbPath();
  if (usedPath.empty()) return;
  ZEBEnv::logInfo(kTag, __LINE__, "initDb start, usedDbName=%s", usedPath.c_str());
  logProcessKind();
  if (!ZEBEnv::isPriorityDbPath(usedPath.c_str())) returnToPriorityFolder(&usedPath);

  const bool dataFileMissing = ZEBEnv::getDbFilePath(usedPath.c_str(), true).empty();
  createDatabase();
  startMaintenance();
  if (dataFileMissing) choosePriorityForMissingFile(&usedPath);

  const FirstOpen first = openUsedFolder(usedPath, dataFileMissing);
  const int32_t onceErrorType = db_->errorCode();
  int32_t finalErrorType = onceErrorType;
  bool opened = first.opened && provedUsable();
  bool view = false;
  if (!opened && !first.leftForSuite) {
    // Refused because another process holds the engine's lock: nothing is
    // wrong with the store, and a recovery would only wait for that process.
    const bool engineBusy = onceErrorType == KMdEnv::kEngineLockBusy;
    // Refused for want of disk space: a recovery would only replace a sound
    // store on a disk that has no room for the copy either.
    const bool noSpace = zebutil::isNoSpaceError(onceErrorType);
    if (!engineBusy && !noSpace) opened = recoverFailedOpen(first, onceErrorType);
    finalErrorType = db_->errorCode();
    if (!opened && (engineBusy || first.lockTimedOut || waitGaveUp_))
      view = opened = openRecoveryView(usedPath);
  }

  settleProcessRole(opened, view);
  openEndMs_.store(zebutil::getCurrentTimeMs(), std::memory_order_release);
  reportOpenOutcome(opened, onceErrorType, finalErrorType);
}

void ZEBDbManager::returnToPriorityFolder(std::string* usedPath) {
  mishapMgr_->createProcessMutex();
  if (mishapMgr_->isAnotherProcessRunning()) {
    ZEBEnv::logError(kTag, __LINE__, "another process running, not use default Db, usedDbName: %s",
                     usedPath->c_str());
    return;
  }
  const std::string priority = ZEBEnv::getPriorityDbPath();
  zebutil::FolderLock recovery(priority.c_str());
  const bool locked = takeRecoveryLock(&recovery, zebutil::FolderLock::Mode::Exclusive);
  if (locked && mishapMgr_->restoreDbFile(priority.c_str())) {
    *usedPath = priority;
    ZEBReportHolder::setDbReportValue("is_reset_default", "2");
    ZEBEnv::logInfo(kTag, __LINE__, "reset to default Db Path, priorityDbPath: %s", priority.c_str());
  } else {
    ZEBReportHolder::setDbReportValue("is_reset_default", "1");
    ZEBEnv::logError(kTag, __LINE__, "reset to default Db Path failed, usedDbName: %s", usedPath->c_str());
  }
}

void ZEBDbManager::createDatabase() {
  auto md = std::make_unique<KMdDb>();
  mdDb_ = md.get();
  db_ = std::move(md);
  openStartMs_.store(zebutil::getCurrentTimeMs(), std::memory_order_release);
}

void ZEBDbManager::startMaintenance() {
  if (!timer_) timer_ = std::make_unique<ZEBTimer>();
  try {
    timer_->start(kTimerPeriodMs, runDbManageTask);
  } catch (const std::system_error& e) {
    // Without the thread the store still works; only maintenance is lost.
    ZEBEnv::logError(kTag, __LINE__, "maintenance thread not started: %s", e.what());
  }
}

void ZEBDbManager::choosePriorityForMissingFile(std::string* usedPath) {
  // getDbFilePath gives no path for a missing file, so the line names none.
  ZEBEnv::logError(kTag, __LINE__, "%s is not find, try restore db file", "");
  if (!ZEBEnv::isPriorityDbPath(usedPath->c_str())) *usedPath = ZEBEnv::getPriorityDbPath();
}

ZEBDbManager::FirstOpen ZEBDbManager::openUsedFolder(const std::string& usedPath, bool dataFileMissing) {
  FirstOpen first;
  // Held from the restore of a missing data file through the open, shared
  // for a plain open: nobody opens or creates a data file here while
  // another process recovers the folder.
  zebutil::FolderLock folderLock(usedPath.c_str());
  if (dataFileMissing) first.lockTimedOut = !restoreMissingDataFile(&folderLock, usedPath);

  mishapMgr_->createProcessMutex();
  // A non-suite process leaves a missing data file with backups to a suite
  // program's recovery.
  first.leftForSuite = leaveForSuiteRecovery(usedPath);
  if (first.leftForSuite) {
    // nothing opened, nothing created
  } else if (!first.lockTimedOut &&
             (folderLock.held() || takeRecoveryLock(&folderLock, zebutil::FolderLock::Mode::Shared))) {
    // The engine's open may set the data file's size, which moves its
    // times: a verdict recorded for the file follows it across the open.
    VerdictCarry carry(usedPath);
    first.opened = db_->openDb(usedPath.c_str());
    if (first.opened) carry.follow(mdDb_->recentTxnid(), 0);
    first.identity = zebutil::fileIdentity(ZEBEnv::getDbFilePath(usedPath.c_str(), false).c_str());
  } else {
    first.lockTimedOut = true;
  }
  folderLock.unlock();
  return first;
}

bool ZEBDbManager::restoreMissingDataFile(zebutil::FolderLock* folderLock, const std::string& usedPath) {
  if (!takeRecoveryLock(folderLock, zebutil::FolderLock::Mode::Exclusive)) return false;
  // Several processes start together: one of them may have restored the
  // folder while this one waited.
  if (!ZEBEnv::getDbFilePath(usedPath.c_str(), true).empty()) {
    ZEBEnv::logInfo(kTag, __LINE__, "data file put in place meanwhile, path=%s", usedPath.c_str());
  } else if (!mishapMgr_->restoreDbFile(usedPath.c_str())) {
    mishapMgr_->setStoreCreatedEmpty(true);
  }
  return true;
}

bool ZEBDbManager::provedUsable() {
  // Checked before the test write: the engine's first commit on a file with
  // a damaged meta page can end the process on the engine's assertion.
  if (damagedAtOpen(mdDb_, ZEBEnv::isSuiteProcess() && !mishapMgr_->isAnotherProcessRunning())) {
    db_->setWriteOk(false);  // recovery replaces only a store that is not valid
    return false;
  }
  // The test write commits, and its verdict follows it (see the open).
  VerdictCarry carry(db_->dbName() ? db_->dbName() : "");
  const uint64_t before = mdDb_->recentTxnid();
  const bool committed = tryWriteData();
  if (before != 0) carry.follow(mdDb_->recentTxnid(), committed ? 1 : 0);
  return db_->isValid();
}

bool ZEBDbManager::recoverFailedOpen(const FirstOpen& first, int32_t onceErrorType) {
  ZEBEnv::logError(kTag, __LINE__, "open or trywritedb db failed, try reopen db: %s, errCode: %d",
                   nameOf(db_.get()), onceErrorType);
  // A recovery that ran past its bound goes on as for a failed open,
  // without waiting for it a second time.
  return !first.lockTimedOut && recover(first.identity);
}

void ZEBDbManager::settleProcessRole(bool opened, bool view) {
  ZEBReportHolder::setDbReportValue("is_another_processrun",
                                    mishapMgr_->isAnotherProcessRunning() ? "1" : "0");
  // A view is no folder of this user's choosing: it is neither stored nor
  // backed up, and the process still counts as running.
  if (view) return;
  if (opened) {
    const int32_t pathType = ZEBEnv::setUsedDbPathType(nameOf(db_.get()));
    mishapMgr_->updateBackupPath(db_.get());
    report("path_type", pathType);
  } else {
    // A process without a usable database must not count as a running one.
    mishapMgr_->releaseProcessMutex();
  }
}

void ZEBDbManager::reportOpenOutcome(bool opened, int32_t onceErrorType, int32_t finalErrorType) {
  report("once_error_type", onceErrorType);
  report("final_error_type", finalErrorType);
  report("lockfile_mode", ZEBEnv::getSetupMode());
  ZEBReportHolder::setDbReportValue("process_kind", ZEBEnv::processKindName());
  report("is_write_db_ok", writeFailCount());
  if (writeFullCount() > 0) report("write_full_count", writeFullCount());
  ZEBEnv::logInfo(kTag, __LINE__, "initDb end, bOpen=%d, dbName=%s, onceErrorType=%d, finalErrorType=%d",
                  opened ? 1 : 0, nameOf(db_.get()), onceErrorType, finalErrorType);
}

}  // namespace zebsdk
