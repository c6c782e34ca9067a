// Database locations: the fixed folder layout under the application-data and
// temporary folders, and the path type stored in "db_path_type".
//
// A base folder that is unknown ("" from zebutil) leaves every path under it
// "" and creates nothing: a path from the file-system root would otherwise
// be built and created. The temporary tree may be shared with other users,
// so its backup root and that root's "bak" folder are only used while
// zebutil::makePrivateDir accepts them.

#include <string>

#include "env/setting_keys.h"
#include "env/zeb_env.h"
#include "report/config_value_ops.h"
#include "util/folder_lock.h"
#include "util/layout_rules.h"
#include "util/mutex.h"
#include "util/thread_annotations.h"
#include "util/zebutil.h"

namespace zebsdk {
namespace {

// storage/engine_files.h's kEngineDataFile, spelled again: env lies below
// storage (src/layers.txt) and cannot include it.
constexpr const char* kDbFileName = "mdbx.dat";
constexpr const char* kBackupRootName = layout::kBackupRootFolder;

std::string join(const std::string& folder, const char* name) {
  std::string path = folder;
  path += zebutil::pathSeparator();
  path += name;
  return zebutil::normalizePath(path.c_str());
}

// The temporary backup root as a text, without creating or checking it.
// The temporary folder is one only this user can write into; the user id a
// name would carry in a shared one is public and protects nothing.
std::string tempBackupRootText() {
  const std::string& temp = zebutil::getTempDir();
  if (temp.empty()) return std::string();
  const std::string name = std::string(kBackupRootName) + zebutil::sharedFolderNameSuffix(temp.c_str());
  return join(temp, name.c_str());
}

// A process-wide text computed at first use and again while it is empty.
class HeldPath {
 public:
  explicit HeldPath(std::string (*compute)()) : compute_(compute) {}

  std::string get() ZEB_EXCLUDES(mutex_) {
    zebutil::MutexLock lock(mutex_);
    if (value_.empty()) value_ = compute_();
    return value_;
  }

 private:
  std::string (*const compute_)();
  zebutil::Mutex mutex_;
  std::string value_ ZEB_GUARDED_BY(mutex_);
};

std::string computePriorityDbPath() {
  const std::string& dir = ZEBEnv::getDefaultDbDir();
  return dir.empty() ? std::string() : dir + layout::kPriorityDbFolder;
}

std::string computeBackupDbPath() {
  return ZEBEnv::getBackupDir(ZEBEnv::getBackupRootDir(false).c_str(), false);
}

std::string computeTempBackupDbPath() {
  return ZEBEnv::getBackupDir(ZEBEnv::getBackupRootDir(true).c_str(), false);
}

std::string computePreviousBackupFilePath() {
  return ZEBEnv::getBackupFilePath(ZEBEnv::getBackupRootDir(false).c_str(), true);
}

// The held text of one computation, one per process. Never destroyed: a
// host's static store takes its final backup while static objects go.
template <std::string (*Compute)()>
std::string heldPath() {
  static HeldPath* const held = new HeldPath(Compute);
  return held->get();
}

}  // namespace

const std::string& ZEBEnv::getDefaultDbDir() {
  // Never destroyed, like the base folders it is built from.
  static const std::string* const dir = [] {
    const std::string& appData = zebutil::getAppDataDir();
    if (appData.empty()) return new std::string();
    const char sep = zebutil::pathSeparator();
    std::string path = appData;
    for (const char* piece : layout::kDefaultDbPath) {
      path += sep;
      path += piece;
    }
    return new std::string(path + sep);
  }();
  return *dir;
}

std::string ZEBEnv::getProcessMarkerDir() {
  return getDefaultDbDir();
}

std::string ZEBEnv::getPriorityDbPath() {
  return heldPath<computePriorityDbPath>();
}

std::string ZEBEnv::getBackupRootDir(bool temporary) {
  if (temporary) {
    std::string root = tempBackupRootText();
    if (root.empty()) {
      logError("ZEBEnv::getBackupRootDir", __LINE__,
               "temporary backup root unavailable: no private temporary folder");
      return std::string();
    }
    if (!zebutil::makePrivateDir(root.c_str())) {
      logError("ZEBEnv::getBackupRootDir", __LINE__, "temporary backup root refused: %s",
               zebutil::whyNotPrivate(root.c_str()).c_str());
      return std::string();
    }
    return root;
  }
  const std::string& suite = zebutil::getSuiteDataDir();
  if (suite.empty()) return std::string();
  std::string root = join(suite, kBackupRootName);
  if (!zebutil::isDirExist(root.c_str())) zebutil::mkpath(root.c_str());
  return root;
}

std::string ZEBEnv::getBackupDir(const char* parent, bool previous) {
  if (!parent || !zebutil::isDirExist(parent)) return std::string();
  std::string dir = join(parent, previous ? layout::kPreviousBackupFolder : layout::kBackupFolder);
  if (isSamePath(parent, tempBackupRootText().c_str())) {
    // Inside the shared temporary tree both levels must be ours alone.
    for (const std::string& level : {std::string(parent), dir}) {
      if (!zebutil::makePrivateDir(level.c_str())) {
        logError("ZEBEnv::getBackupDir", __LINE__, "temporary backup folder refused: %s",
                 zebutil::whyNotPrivate(level.c_str()).c_str());
        return std::string();
      }
    }
    return dir;
  }
  if (!zebutil::isDirExist(dir.c_str())) zebutil::mkpath(dir.c_str());
  return dir;
}

std::string ZEBEnv::getBackupFilePath(const char* parent, bool previous) {
  std::string dir = getBackupDir(parent, previous);
  return dir.empty() ? std::string() : join(dir, kDbFileName);
}

std::string ZEBEnv::getBackupDbPath() {
  return heldPath<computeBackupDbPath>();
}

std::string ZEBEnv::getTempBackupDbPath() {
  return heldPath<computeTempBackupDbPath>();
}

std::string ZEBEnv::getPreviousBackupFilePath() {
  return heldPath<computePreviousBackupFilePath>();
}

std::string ZEBEnv::getDbFilePath(const char* folder, bool mustExist) {
  // An empty folder would name a file at the file-system root.
  if (!folder || !*folder) return std::string();
  if (!mustExist) return join(folder, kDbFileName);
  if (!zebutil::isDirExist(folder)) return std::string();
  std::string path = join(folder, kDbFileName);
  if (path.empty() || !zebutil::isFileExist(path.c_str()) || zebutil::getFileSize(path.c_str()) == 0) {
    return std::string();
  }
  return path;
}

bool ZEBEnv::isSamePath(const char* a, const char* b) {
  std::string left = zebutil::normalizePath(a);
  std::string right = zebutil::normalizePath(b);
  return !left.empty() && !right.empty() && left == right;
}

bool ZEBEnv::isPriorityDbPath(const char* path) {
  return isSamePath(path, getPriorityDbPath().c_str());
}

bool ZEBEnv::isBackupDbPath(const char* path) {
  return isSamePath(path, getBackupDbPath().c_str());
}

bool ZEBEnv::isTempBackupDbPath(const char* path) {
  return isSamePath(path, getTempBackupDbPath().c_str());
}

std::string ZEBEnv::getUsedDbPath() {
  switch (toInt32(getSetting(kPathTypeSetting.name, ConfigValue::makeInt32(PriorityDb)))) {
    case BackupDb:
      return getBackupDbPath();
    case TempBackupDb:
      return getTempBackupDbPath();
    default:
      return getPriorityDbPath();
  }
}

int32_t ZEBEnv::setUsedDbPathType(const char* path) {
  if (!path) return PriorityDb;
  // Exact texts, as getUsedDbPath gives them; an unavailable folder ("")
  // never matches.
  const std::string given(path);
  int32_t type = PriorityDb;
  if (given == getPriorityDbPath()) {
    type = PriorityDb;
  } else if (!given.empty() && given == getBackupDbPath()) {
    type = BackupDb;
  } else if (!given.empty() && given == getTempBackupDbPath()) {
    type = TempBackupDb;
  }
  logInfo("ZEBEnv::setUsedDbPathType", __LINE__, "dbPath=%s, dbType=%d", path, type);
  setSetting(kPathTypeSetting.name, ConfigValue::makeInt32(type));
  return type;
}

}  // namespace zebsdk
