#include "recovery/zeb_backup.h"
#include "storage/engine_folder.h"

#include <cstdint>
#include <string>

#include <mdbx.h>

#include "env/current_parts.h"
#include "env/setting_keys.h"
#include "env/zeb_env.h"
#include "storage/db_owner.h"
#include "storage/deep_check.h"
#include "storage/kdatabase.h"
#include "storage/kmd_backup_copy.h"
#include "storage/kmd_damage.h"
#include "storage/kmd_db.h"
#include "util/folder_lock.h"
#include "util/zebutil.h"

namespace zebsdk {
namespace {

constexpr const char* kBackupTag = "ZEBBackup::dbBackup";
constexpr const char* kDeleteTag = "ZEBBackup::deleteBackupFile";
constexpr const char* kFirstTag = "ZEBBackup::firstBackup";
// A backup never waits long for an open or a recovery of its target: it is
// skipped and taken on a later cycle instead.
constexpr int64_t kTargetLockWaitMs = 500;

// Removes a leftover of an interrupted backup; false when it stays.
bool removeStale(const std::string& path) {
  if (!zebutil::isFileExist(path.c_str()) && !zebutil::isDirExist(path.c_str())) return true;
  const bool removed = zebutil::deleteFile(path.c_str());
  ZEBEnv::logInfo(kDeleteTag, __LINE__, "result=%d, removefile=%s", removed ? 1 : 0, path.c_str());
  return removed;
}

std::string folderOf(const std::string& file) {
  const size_t slash = file.find_last_of(zebutil::pathSeparator());
  return slash == std::string::npos ? std::string() : file.substr(0, slash);
}

// Takes folder's lock for replacing files there and proves the engine's
// files unused; false (with the reason in *why) when something else uses it.
bool claimFolder(zebutil::FolderLock* lock, const char* folder, std::string* why) {
  switch (lock->lock(zebutil::FolderLock::Mode::Exclusive, kTargetLockWaitMs)) {
    case zebutil::FolderLock::Result::Held:
      break;
    case zebutil::FolderLock::Result::TimedOut:
      *why = "another process is opening or recovering it";
      return false;
    case zebutil::FolderLock::Result::Unavailable:
      *why = "its recovery lock cannot be used: " + lock->path();
      return false;
  }
  if (zebutil::isDbInUse(folder)) {
    *why = "a process has it open as its database";
    return false;
  }
  return true;
}

// The store's deep check before its copy may replace a backup (a verdict
// recorded for its present state serves). A damaged store is marked for the
// next suite start, and no backup is taken; without the helper the copy's
// own read-back is all there is, as before.
bool storePassesCheck(KDataBase* db) {
  const std::string folder = db->dbName() ? db->dbName() : "";
  if (folder.empty()) return true;
  // With the last commit's id the record also serves the next start's open.
  auto* md = dynamic_cast<KMdDb*>(db);
  const DeepCheck check = deepCheckOnce(folder, md != nullptr ? md->recentTxnid() : 0);
  if (check.result == DeepCheck::Result::Unavailable) {
    ZEBEnv::logError(kBackupTag, __LINE__, "store not checked before its backup (%s)", check.reason.c_str());
    return true;
  }
  if (check.whole()) return true;
  ZEBEnv::logError(kBackupTag, __LINE__, "backup skipped, the store fails its check (%s), path=%s",
                   check.reason.c_str(), folder.c_str());
  if (!writeDamageMark(folder, MDBX_CORRUPTED, std::string()))
    ZEBEnv::logError(kBackupTag, __LINE__, "the damage mark could not be written beside %s", folder.c_str());
  return false;
}

}  // namespace

const char* ZEBBackup::backupTimeKey() {
  return ZEBEnv::isCloudProcess() ? kTempBackupTimeSetting.name : kBackupTimeSetting.name;
}

bool ZEBBackup::dbBackup(const char* parent) {
  lastSkipped_ = true;
  if (parent == nullptr) return false;
  const std::string dir = ZEBEnv::getBackupDir(parent, false);
  if (dir.empty()) {
    ZEBEnv::logError(kBackupTag, __LINE__, "backup skipped, backup folder unavailable under %s", parent);
    return false;
  }
  const std::string file = ZEBEnv::getBackupFilePath(parent, false);
  DbOwner* manager = currentDbOwner();
  KDataBase* db = manager ? manager->database() : nullptr;
  if (file.empty() || db == nullptr) return false;
  // A copy of damage the copy's own read does not see (a meta page, keys out
  // of order) must never take the place of a good backup.
  if (!storePassesCheck(db)) return false;

  zebutil::FolderLock lock(dir.c_str());
  std::string why;
  if (!claimFolder(&lock, dir.c_str(), &why)) {
    ZEBEnv::logError(kBackupTag, __LINE__, "backup skipped, %s in use: %s", dir.c_str(), why.c_str());
    return false;
  }
  // Kept once the copy is under way, whatever follows: a copy that fails is
  // not retried before the next period has run out. The caller writes it
  // to the host's settings once it holds no lock.
  lastSkipped_ = false;
  startedMs_ = zebutil::getCurrentTimeMs();

  const std::string fresh = file + ".new";
  bool result =
      removeStale(fresh) && removeStale(singleFileLockPath(fresh.c_str())) && db->backupDb(fresh.c_str());
  if (result) {
    firstBackup(parent);
    result = zebutil::replaceFile(fresh.c_str(), file.c_str());
    if (!result) ZEBEnv::logError(kBackupTag, __LINE__, "backup not put in place, file=%s", file.c_str());
  }
  if (!result && zebutil::isFileExist(fresh.c_str())) zebutil::deleteFile(fresh.c_str());
  ZEBEnv::logInfo(kBackupTag, __LINE__, "backDir=%s, backupFile=%s, result=%d", parent, file.c_str(),
                  result ? 1 : 0);
  return result;
}

void ZEBBackup::firstBackup(const char* parent) {
  if (!firstBackupPending_) return;
  firstBackupPending_ = false;
  if (ZEBEnv::isCloudProcess()) return;
  if (storeCreatedEmpty_) {
    ZEBEnv::logInfo(kFirstTag, __LINE__, "store created empty in this run, previous backup kept");
    return;
  }
  if (parent == nullptr || ZEBEnv::getBackupDir(parent, false).empty()) return;
  const std::string src = ZEBEnv::getBackupFilePath(parent, false);
  if (!zebutil::isFileExist(src.c_str())) return;
  const std::string dst = ZEBEnv::getPreviousBackupFilePath();
  if (dst.empty()) return;
  // A damaged current copy (empty, cut short, not a database) would only
  // push out the previous good one.
  uint64_t pairs = 0;
  std::string why;
  if (!verifyDataFile(src.c_str(), &pairs, &why) || pairs == 0) {
    ZEBEnv::logError(kFirstTag, __LINE__, "current backup unusable, not rotated, file=%s: %s", src.c_str(),
                     why.empty() ? "no pairs" : why.c_str());
    return;
  }
  const std::string previousDir = folderOf(dst);
  zebutil::FolderLock lock(previousDir.c_str());
  if (!claimFolder(&lock, previousDir.c_str(), &why)) {
    ZEBEnv::logError(kFirstTag, __LINE__, "not rotated, %s in use: %s", previousDir.c_str(), why.c_str());
    return;
  }
  ZEBEnv::logInfo(kFirstTag, __LINE__, "start, from=%s, to=%s", src.c_str(), dst.c_str());
  // One rename: the older previous copy stays until this one replaces it.
  const bool result = zebutil::replaceFile(src.c_str(), dst.c_str());
  ZEBEnv::logInfo(kFirstTag, __LINE__, "end, result=%d", result ? 1 : 0);
}

}  // namespace zebsdk
