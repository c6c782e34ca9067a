// The opening sequence: chooses the database folder, puts it into a usable
// state, opens it, proves it writable, falls back on recovery, starts the
// maintenance timer and leaves its findings in the log and the report.

#include <string>
#include <system_error>

#include "env/current_parts.h"
#include "env/zeb_env.h"
#include "manager/open_checks.h"
#include "manager/zeb_db_manager.h"
#include "manager/zeb_timer.h"
#include "recovery/zeb_mishap_mgr.h"
#include "report/zeb_report_holder.h"
#include "storage/kmd_db.h"
#include "util/zebutil.h"

namespace zebsdk {
namespace {

constexpr const char* kTag = "ZEBDbManager::initPriorityDb";
constexpr int64_t kTimerPeriodMs = 60000;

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

}  // namespace

void ZEBDbManager::initDb() {
  if (!mishapMgr_) mishapMgr_ = std::make_unique<ZEBMishapMgr>();
  const std::string& dir = ZEBEnv::getDefaultDbDir();
  if (!dir.empty() && !zebutil::isDirExist(dir.c_str())) zebutil::mkpath(dir.c_str());
  initPriorityDb();
}

void ZEBDbManager::initPriorityDb() {
  if (db_ || !currentEnv() || !mishapMgr_) return;
  OpeningGuard opening(&opening_);

  std::string usedPath = ZEBEnv::getUsedDbPath();
  if (usedPath.empty()) return;
  ZEBEnv::logInfo(kTag, __LINE__, "initDb start, usedDbName=%s", usedPath.c_str());

  // Back to the priority folder, which only a lone suite process may do.
  if (!ZEBEnv::isPriorityDbPath(usedPath.c_str())) {
    mishapMgr_->createProcessMutex();
    if (mishapMgr_->isAnotherProcessRunning()) {
      ZEBEnv::logError(kTag, __LINE__, "another process running, not use default Db, usedDbName: %s",
                       usedPath.c_str());
    } else {
      const std::string priority = ZEBEnv::getPriorityDbPath();
      if (mishapMgr_->restoreDbFile(priority.c_str())) {
        usedPath = priority;
        ZEBReportHolder::setDbReportValue("is_reset_default", "2");
        ZEBEnv::logInfo(kTag, __LINE__, "reset to default Db Path, priorityDbPath: %s", priority.c_str());
      } else {
        ZEBReportHolder::setDbReportValue("is_reset_default", "1");
        ZEBEnv::logError(kTag, __LINE__, "reset to default Db Path failed, usedDbName: %s", usedPath.c_str());
      }
    }
  }

  const std::string dataFile = ZEBEnv::getDbFilePath(usedPath.c_str(), true);
  auto md = std::make_unique<KMdDb>();
  mdDb_ = md.get();
  db_ = std::move(md);
  openStartMs_.store(zebutil::getCurrentTimeMs(), std::memory_order_release);

  if (!timer_) timer_ = std::make_unique<ZEBTimer>();
  try {
    timer_->start(kTimerPeriodMs, runDbManageTask);
  } catch (const std::system_error& e) {
    // Without the thread the store still works; only maintenance is lost.
    ZEBEnv::logError(kTag, __LINE__, "maintenance thread not started: %s", e.what());
  }

  if (dataFile.empty()) {
    ZEBEnv::logError(kTag, __LINE__, "%s is not find, try restore db file", dataFile.c_str());
    if (!ZEBEnv::isPriorityDbPath(usedPath.c_str())) usedPath = ZEBEnv::getPriorityDbPath();
    mishapMgr_->restoreDbFile(usedPath.c_str());
  }

  mishapMgr_->createProcessMutex();
  const bool leftForSuite = leaveForSuiteRecovery(usedPath);
  bool opened = !leftForSuite && db_->openDb(usedPath.c_str());
  const int32_t onceErrorType = db_->errorCode();
  int32_t finalErrorType = onceErrorType;
  bool usable = false;
  if (opened) {
    tryWriteData();
    usable = db_->isValid();
    if (usable && damagedAtOpen(mdDb_, ZEBEnv::isSuiteProcess() && !mishapMgr_->isAnotherProcessRunning())) {
      db_->setWriteOk(false);  // recovery replaces only a store that is not valid
      usable = false;
    }
  }
  if (!usable && !leftForSuite) {
    ZEBEnv::logError(kTag, __LINE__, "open or trywritedb db failed, try reopen db: %s, errCode: %d",
                     nameOf(db_.get()), onceErrorType);
    opened = mishapMgr_->retryOpenDb(db_.get());
    finalErrorType = db_->errorCode();
  }

  ZEBReportHolder::setDbReportValue("is_another_processrun",
                                    mishapMgr_->isAnotherProcessRunning() ? "1" : "0");
  if (opened) {
    const int32_t pathType = ZEBEnv::setUsedDbPathType(nameOf(db_.get()));
    mishapMgr_->updateBackupPath(db_.get());
    report("path_type", pathType);
  } else {
    // A process without a usable database must not count as a running one.
    mishapMgr_->releaseProcessMutex();
  }
  openEndMs_.store(zebutil::getCurrentTimeMs(), std::memory_order_release);

  report("once_error_type", onceErrorType);
  report("final_error_type", finalErrorType);
  report("lockfile_mode", ZEBEnv::getSetupMode());
  report("is_write_db_ok", writeFailCount());
  ZEBEnv::logInfo(kTag, __LINE__, "initDb end, bOpen=%d, dbName=%s, onceErrorType=%d, finalErrorType=%d",
                  opened ? 1 : 0, nameOf(db_.get()), onceErrorType, finalErrorType);
}

}  // namespace zebsdk
