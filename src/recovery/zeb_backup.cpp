#include "recovery/zeb_backup.h"

#include <string>

#include "env/current_parts.h"
#include "env/zeb_env.h"
#include "manager/zeb_db_manager.h"
#include "storage/kdatabase.h"
#include "storage/kmd_db.h"
#include "util/zebutil.h"

namespace zebsdk {
namespace {

constexpr const char* kBackupTag = "ZEBBackup::dbBackup";
constexpr const char* kDeleteTag = "ZEBBackup::deleteBackupFile";
constexpr const char* kFirstTag = "ZEBBackup::firstBackup";

// Removes a leftover of an interrupted backup; false when it stays.
bool removeStale(const std::string& path) {
  if (!zebutil::isFileExist(path.c_str()) && !zebutil::isDirExist(path.c_str())) return true;
  const bool removed = zebutil::deleteFile(path.c_str());
  ZEBEnv::logInfo(kDeleteTag, __LINE__, "result=%d, removefile=%s", removed ? 1 : 0, path.c_str());
  return removed;
}

// Counts the names a listing adds.
class NameCounter final : public IStringList {
 public:
  void add(const char*) override { ++count_; }
  void clear() override { count_ = 0; }
  const char* at(uint64_t) override { return nullptr; }
  uint64_t size() override { return count_; }

 private:
  uint64_t count_ = 0;
};

// True when file opens as a database that holds tables. The check runs on a
// scratch copy in scratchDir, so the backup itself is never opened (which
// would add a lock file beside it and could change it). The engine takes a
// file too short for a database as a new one: it opens, but empty, and
// every copy of a used store holds at least the test-write table.
bool opensAsDatabase(const std::string& file, const std::string& scratchDir) {
  if (zebutil::isDirExist(scratchDir.c_str()) && !zebutil::cleanupDb(scratchDir.c_str())) return false;
  if (!zebutil::isDirExist(scratchDir.c_str()) && !zebutil::mkpath(scratchDir.c_str())) return false;
  bool ok = zebutil::copyFile(file.c_str(), ZEBEnv::getDbFilePath(scratchDir.c_str(), false).c_str());
  if (ok) {
    KMdDb db;
    NameCounter names;
    ok = db.openDb(scratchDir.c_str()) && db.subDbNames(&names) && names.size() > 0;
    db.closeDb();
  }
  zebutil::cleanupDb(scratchDir.c_str());
  return ok;
}

}  // namespace

const char* ZEBBackup::backupTimeKey() {
  return ZEBEnv::isCloudProcess() ? "tempbackuptime" : "backuptime";
}

bool ZEBBackup::writeCopy(const std::string& target) {
  ZEBDbManager* manager = currentDbManager();
  KDataBase* db = manager ? manager->database() : nullptr;
  if (db == nullptr) return false;
  // The engine creates its copy with group access; the copy made from it
  // by copyFile is owner-only, and only that one is kept.
  const std::string engineCopy = target + ".copy";
  if (!removeStale(engineCopy)) return false;
  bool ok = db->backupDb(engineCopy.c_str()) && zebutil::getFileSize(engineCopy.c_str()) > 0 &&
            zebutil::copyFile(engineCopy.c_str(), target.c_str()) &&
            zebutil::getFileSize(target.c_str()) == zebutil::getFileSize(engineCopy.c_str());
  if (zebutil::isFileExist(engineCopy.c_str())) zebutil::deleteFile(engineCopy.c_str());
  if (!ok && zebutil::isFileExist(target.c_str())) zebutil::deleteFile(target.c_str());
  return ok;
}

bool ZEBBackup::dbBackup(const char* parent) {
  // Recorded first, whatever follows: a failed backup is not retried before
  // the next period has run out.
  ZEBEnv::setSetting(backupTimeKey(), ConfigValue::makeInt64(zebutil::getCurrentTimeMs()));
  if (parent == nullptr) return false;
  if (ZEBEnv::getBackupDir(parent, false).empty()) return false;
  const std::string file = ZEBEnv::getBackupFilePath(parent, false);
  if (file.empty()) return false;
  if (currentDbManager() == nullptr) return false;

  const std::string fresh = file + ".new";
  bool result = removeStale(fresh) && writeCopy(fresh);
  if (result) {
    firstBackup(parent);
    result = zebutil::replaceFile(fresh.c_str(), file.c_str());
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
  if (parent == nullptr || ZEBEnv::getBackupDir(parent, false).empty()) return;
  const std::string src = ZEBEnv::getBackupFilePath(parent, false);
  if (!zebutil::isFileExist(src.c_str())) return;
  const std::string dst = ZEBEnv::getPreviousBackupFilePath();
  if (dst.empty()) return;
  // A damaged current copy (empty, cut short, not a database) would only
  // push out the previous good one.
  const std::string dir = ZEBEnv::getBackupDir(parent, false);
  if (zebutil::getFileSize(src.c_str()) == 0 || !opensAsDatabase(src, dir + ".check")) {
    ZEBEnv::logError(kFirstTag, __LINE__, "current backup unusable, not rotated, file=%s", src.c_str());
    return;
  }
  ZEBEnv::logInfo(kFirstTag, __LINE__, "start, from=%s, to=%s", src.c_str(), dst.c_str());
  // One rename: the older previous copy stays until this one replaces it.
  const bool result = zebutil::replaceFile(src.c_str(), dst.c_str());
  ZEBEnv::logInfo(kFirstTag, __LINE__, "end, result=%d", result ? 1 : 0);
}

}  // namespace zebsdk
