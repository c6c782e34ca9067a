#include "recovery/zeb_restore.h"
#include "storage/engine_files.h"
#include "storage/engine_folder.h"

#include <cstdio>
#include <string>
#include <vector>

#include "env/current_parts.h"
#include "env/zeb_env.h"
#include "recovery/kept_file_name.h"
#include "recovery/kept_files.h"
#include "storage/db_owner.h"
#include "storage/deep_check.h"
#include "storage/kdatabase.h"
#include "storage/salvage_run.h"
#include "storage/writability_stamp.h"
#include "util/folder_lock.h"
#include "util/layout_rules.h"
#include "util/zebutil.h"

namespace zebsdk {
namespace {

constexpr const char* kRestoreTag = "ZEBRestore::performRestore";
constexpr const char* kSwitchTag = "ZEBRestore::switchDb";
// The engine's lock file beside kEngineDataFile in a database folder.
constexpr const char* kLockFileName = kEngineLockFile;
// A switch candidate under recovery by another process is passed over
// after this wait rather than waited for in full.
constexpr int64_t kSwitchLockWaitMs = 5000;

const char* nameOf(KDataBase* db) {
  const char* name = db->dbName();
  return name ? name : "";
}

// The temporary tree may be shared with other users: a folder there is
// offered only while it is private to this user.
std::string privateOrEmpty(std::string folder) {
  if (folder.empty() || !zebutil::makePrivateDir(folder.c_str())) return std::string();
  return folder;
}

// Moves a data file, or a folder that took its name, to a free name.
bool moveEntry(const char* from, const char* to) {
  return zebutil::isDirExist(from) ? zebutil::moveDir(from, to) : zebutil::moveFile(from, to);
}

// Where a repair builds the salvaged store: beside the folder, like the
// kept files; only the holder of the folder's recovery lock uses it.
std::string salvageBase(const std::string& folder) {
  const std::string base = zebutil::folderWithoutTrailingSeparator(folder.c_str());
  return base.empty() ? std::string() : base + layout::kSalvageSuffix;
}

// Empties only folders that are our own private ones: the engine's delete
// and the salvage's copy follow links, so a link planted at any of these
// names would aim them at another store's files. False (and a log line)
// when something there is not ours; nothing is salvaged then.
bool removeSalvageFolders(const std::string& base) {
  if (!zebutil::isDirExist(base.c_str())) return !zebutil::isFileExist(base.c_str());
  bool clean = true;
  auto ours = [&clean](const std::string& folder) {
    const std::string why = zebutil::whyNotPrivate(folder.c_str());
    if (!why.empty()) ZEBEnv::logError(kRestoreTag, __LINE__, "salvage folder left alone: %s", why.c_str());
    clean = clean && why.empty();
    return why.empty();
  };
  if (!ours(base)) return false;
  const std::string sep(1, zebutil::pathSeparator());
  for (const char* sub : {"damaged", "backup", "new"}) {
    const std::string folder = base + sep + sub;
    if (zebutil::isDirExist(folder.c_str()) && ours(folder)) zebutil::cleanupDb(folder.c_str());
  }
  if (clean) zebutil::cleanupDb(base.c_str());
  return clean;
}

}  // namespace

bool freshWriteCheck(KDataBase* db) {
  DbOwner* manager = currentDbOwner();
  if (db == nullptr || !handlerReady()) return false;
  // A stamp younger than the freshness window would spare the test write,
  // and copied or switched-to files carry stamps from their past: age it
  // first. A database that refuses even that is not writable.
  if (!ageTestWriteStamp(db)) return false;
  return manager->checkDbWritable();
}

void ZEBRestore::addTriedPath(const char* path) {
  if (path == nullptr) return;
  std::string normalized = zebutil::normalizePath(path);
  for (const std::string& tried : triedPaths_) {
    if (tried == normalized) return;
  }
  triedPaths_.push_back(std::move(normalized));
}

bool ZEBRestore::isCandidate(const char* path) const {
  if (path == nullptr) return false;
  const std::string normalized = zebutil::normalizePath(path);
  for (const std::string& tried : triedPaths_) {
    if (tried == normalized) return false;
  }
  return !ZEBEnv::getDbFilePath(path, true).empty();
}

void ZEBRestore::addCandidate(const char* path, std::vector<std::string>* list) const {
  if (path == nullptr || *path == '\0' || list == nullptr) return;
  const std::string normalized = zebutil::normalizePath(path);
  for (const std::string& entry : *list) {
    if (zebutil::normalizePath(entry.c_str()) == normalized) return;
  }
  if (isCandidate(path)) list->push_back(path);
}

std::vector<std::string> ZEBRestore::restoreCandidates() const {
  std::vector<std::string> list;
  if (currentEnv() == nullptr) return list;
  const std::string used = ZEBEnv::getUsedDbPath();
  addCandidate(used.c_str(), &list);

  const std::string priority = ZEBEnv::getPriorityDbPath();
  const std::string suiteRoot = ZEBEnv::getBackupRootDir(false);
  const std::string tempRoot = ZEBEnv::getBackupRootDir(true);
  const std::string priorityBak = priority.empty() ? "" : ZEBEnv::getBackupDir(priority.c_str(), false);
  const std::string suiteBak = suiteRoot.empty() ? "" : ZEBEnv::getBackupDir(suiteRoot.c_str(), false);
  const std::string suitePrev = suiteRoot.empty() ? "" : ZEBEnv::getBackupDir(suiteRoot.c_str(), true);
  const std::string tempBak =
      tempRoot.empty() ? "" : privateOrEmpty(ZEBEnv::getBackupDir(tempRoot.c_str(), false));

  const std::string* order[4];
  if (ZEBEnv::isPriorityDbPath(used.c_str())) {
    order[0] = &suiteBak, order[1] = &tempBak, order[2] = &suitePrev, order[3] = &priorityBak;
  } else if (ZEBEnv::isBackupDbPath(used.c_str())) {
    order[0] = &priorityBak, order[1] = &tempBak, order[2] = &suiteBak, order[3] = &suitePrev;
  } else if (ZEBEnv::isTempBackupDbPath(used.c_str())) {
    order[0] = &suiteBak, order[1] = &priorityBak, order[2] = &suitePrev, order[3] = &tempBak;
  } else {
    order[0] = &suiteBak, order[1] = &tempBak, order[2] = &suitePrev, order[3] = &priorityBak;
  }
  for (const std::string* folder : order) addCandidate(folder->c_str(), &list);
  return list;
}

std::vector<std::string> ZEBRestore::switchCandidates() const {
  std::vector<std::string> list;
  if (currentEnv() == nullptr) return list;
  addCandidate(ZEBEnv::getPriorityDbPath().c_str(), &list);
  addCandidate(ZEBEnv::getBackupDbPath().c_str(), &list);
  const std::string tempDb = ZEBEnv::getBackupRootDir(true).empty() ? "" : ZEBEnv::getTempBackupDbPath();
  addCandidate(privateOrEmpty(tempDb).c_str(), &list);
  return list;
}

std::string ZEBRestore::keptAsidePath(const char* folder) {
  if (folder == nullptr) return std::string();
  return kept::baseName(folder);
}

bool ZEBRestore::hasDatabaseFiles(const char* folder) {
  if (folder == nullptr || !zebutil::isDirExist(folder)) return false;
  const std::string lock =
      zebutil::folderWithoutTrailingSeparator(folder) + zebutil::pathSeparator() + kLockFileName;
  return zebutil::isFileExist(ZEBEnv::getDbFilePath(folder, false).c_str()) ||
         zebutil::isFileExist(lock.c_str());
}

bool ZEBRestore::clearDatabase(KDataBase* db) {
  // A folder that is missing or holds no engine file is clean already; the
  // engine's delete would call that a failure.
  if (!hasDatabaseFiles(nameOf(db))) return true;
  return db->cleanupDb();
}

std::string ZEBRestore::keepDataFileAside(const char* folder) {
  const std::string data = ZEBEnv::getDbFilePath(folder, false);
  const std::string base = keptAsidePath(folder);
  if (data.empty() || base.empty()) return std::string();
  // A folder in the data file's place blocks the rebuild as surely as a
  // damaged file; it may hold someone's files, so it is moved, not removed.
  if (!zebutil::isFileExist(data.c_str()) && !zebutil::isDirExist(data.c_str())) return std::string();
  // Every older kept file stays: it may hold what a wrong decision replaced.
  // The moves never replace, so a name taken meanwhile (by zebcfg or another
  // process) is passed over too.
  const int64_t now = zebutil::getCurrentTimeMs();
  for (unsigned attempt = 0; attempt < kept::kNameAttempts; ++attempt) {
    const std::string target = kept::candidateName(base, now, attempt);
    if (zebutil::isFileExist(target.c_str()) || zebutil::isDirExist(target.c_str())) continue;
    if (moveEntry(data.c_str(), target.c_str())) {
      ZEBEnv::logInfo(kRestoreTag, __LINE__, "failed data file kept at %s", target.c_str());
      return target;
    }
    // Taken between the look and the move: try the next name.
    if (!zebutil::isFileExist(target.c_str()) && !zebutil::isDirExist(target.c_str())) break;
  }
  ZEBEnv::logError(kRestoreTag, __LINE__, "could not keep failed data file aside, file=%s, to=%s",
                   data.c_str(), base.c_str());
  return std::string();
}

void ZEBRestore::putBack(const std::string& aside, const char* folder) {
  if (aside.empty() || folder == nullptr) return;
  const std::string data = ZEBEnv::getDbFilePath(folder, false);
  if (zebutil::isFileExist(data.c_str()) || !moveEntry(aside.c_str(), data.c_str())) {
    ZEBEnv::logError(kRestoreTag, __LINE__, "data file stays kept at %s", aside.c_str());
  }
}

bool ZEBRestore::performRestore(KDataBase* db) {
  if (db == nullptr) return false;
  if (!ZEBEnv::isSuiteProcess() || restorePerformed_) return false;
  restorePerformed_ = true;

  // A database that never had a folder has nothing to rebuild in place.
  const std::string folder = nameOf(db);
  if (folder.empty()) return false;
  db->closeDb();
  // Another process with these files open keeps using them: replacing them
  // under it would lose what it writes.
  if (zebutil::isDbInUse(folder.c_str())) {
    ZEBEnv::logError(kRestoreTag, __LINE__, "database in use by another process, not restored, path=%s",
                     folder.c_str());
    return false;
  }
  // What the damaged file still gives is read now, before it moves.
  Salvage salvage;
  std::string salvageFrom;
  const std::string base = salvageBase(folder);
  const std::string sep(1, zebutil::pathSeparator());
  const std::string salvaged = base + sep + "new";
  if (!base.empty() && zebutil::isFileExist(ZEBEnv::getDbFilePath(folder.c_str(), false).c_str()) &&
      checkHelperAvailable()) {
    salvageFrom = firstWholeBackup();
    // A crashed repair's leftovers: ours, under the lock.
    if (removeSalvageFolders(base) && zebutil::makePrivateDir(base.c_str()) &&
        zebutil::makePrivateDir(salvaged.c_str())) {
      salvage = runSalvage(folder, salvageFrom, salvaged, base);
    } else {
      salvage.reason = "no folder for it at " + base;
    }
    // A file that gives no pair at all (garbage, or an empty store the
    // engine made in its place) holds nothing to prefer over a backup.
    if (salvage.written && salvage.fromDamaged == 0) {
      salvage.written = false;
      salvage.reason = "nothing could be read from it";
    }
    if (!salvage.written) {
      ZEBEnv::logError(kRestoreTag, __LINE__, "the damaged file could not be salvaged (%s), path=%s",
                       salvage.reason.c_str(), folder.c_str());
    }
  }
  const std::string aside = keepDataFileAside(folder.c_str());
  // The data file is deleted only once it is safe aside: clearing a file
  // that could not be moved would destroy the one copy of what it holds.
  const std::string data = ZEBEnv::getDbFilePath(folder.c_str(), false);
  if (aside.empty() && (zebutil::isFileExist(data.c_str()) || zebutil::isDirExist(data.c_str()))) {
    ZEBEnv::logError(kRestoreTag, __LINE__,
                     "the data file cannot be kept aside, not restored, the store stays as it is, path=%s",
                     folder.c_str());
    return false;
  }
  if (!clearDatabase(db)) {
    // Leave the folder as it was: the files may be in use elsewhere.
    if (!aside.empty() && !moveEntry(aside.c_str(), data.c_str())) {
      ZEBEnv::logError(kRestoreTag, __LINE__, "cleanup failed, failed data file stays at %s", aside.c_str());
    }
    return false;
  }

  if (salvage.written) {
    if (db->restoreDb(salvaged.c_str()) && db->reopenDb() && freshWriteCheck(db)) {
      ZEBEnv::logInfo(
          kRestoreTag, __LINE__,
          "restored by salvage, db path=%s: %llu pairs from the damaged file, %llu from the backup "
          "%s%s",
          folder.c_str(), static_cast<unsigned long long>(salvage.fromDamaged),
          static_cast<unsigned long long>(salvage.fromBackup),
          salvageFrom.empty() ? "(none)" : salvageFrom.c_str(),
          salvage.complete ? ", the damaged file read whole" : "");
      for (size_t at = 0; at < salvage.details.size();) {
        const size_t end = salvage.details.find('\n', at);
        const std::string line = salvage.details.substr(at, end - at);
        if (!line.empty()) ZEBEnv::logInfo(kRestoreTag, __LINE__, "salvage: %s", line.c_str());
        at = end == std::string::npos ? end : end + 1;
      }
      removeSalvageFolders(base);
      settleKept(aside, salvage.complete, folder);
      return true;
    }
    ZEBEnv::logError(kRestoreTag, __LINE__, "the salvaged store does not reopen, restoring a backup, path=%s",
                     folder.c_str());
    db->cleanupDb();
  }
  if (!base.empty()) removeSalvageFolders(base);

  ZEBEnv::logInfo(kRestoreTag, __LINE__, "start to restore, dest db path=%s", folder.c_str());
  for (const std::string& candidate : restoreCandidates()) {
    // A copy that opens may still be damaged inside: each is checked before
    // it takes the store's place, and a damaged one is passed over for the
    // next (it stays where it is, for a person or a later run).
    const DeepCheck check = deepCheckOnce(candidate, 0);
    if (check.damaged()) {
      ZEBEnv::logError(kRestoreTag, __LINE__, "backup fails its check (%s), passed over, restore db path=%s",
                       check.reason.c_str(), candidate.c_str());
      addTriedPath(candidate.c_str());
      continue;
    }
    if (check.result == DeepCheck::Result::Unavailable) {
      ZEBEnv::logError(kRestoreTag, __LINE__, "backup not checked (%s), restore db path=%s",
                       check.reason.c_str(), candidate.c_str());
    }
    if (!db->restoreDb(candidate.c_str())) continue;
    if (db->reopenDb() && freshWriteCheck(db)) {
      ZEBEnv::logInfo(kRestoreTag, __LINE__,
                      "reopen and trywritedb success, db path=%s, from restore db path=%s", nameOf(db),
                      candidate.c_str());
      return true;
    }
    db->cleanupDb();
    // The backup itself stays: it may serve a later run, or a person.
    addTriedPath(candidate.c_str());
    ZEBEnv::logError(kRestoreTag, __LINE__,
                     "reopen or trywritedb failed, clear db path=%s, clear restore db path=%s",
                     folder.c_str(), candidate.c_str());
  }
  ZEBEnv::logInfo(kRestoreTag, __LINE__, "end to restore, dest db path=%s", folder.c_str());
  const bool reopened = db->reopenDb();
  startedEmpty_ = reopened;
  if (!aside.empty()) {
    ZEBEnv::logError(kRestoreTag, __LINE__, "no backup restored, started empty, failed data file kept at %s",
                     aside.c_str());
  }
  return reopened;
}

std::string ZEBRestore::firstWholeBackup() {
  for (const std::string& candidate : restoreCandidates()) {
    const DeepCheck check = deepCheckOnce(candidate, 0);
    if (check.whole()) return candidate;
    if (check.damaged()) {
      ZEBEnv::logError(kRestoreTag, __LINE__, "backup fails its check (%s), passed over, restore db path=%s",
                       check.reason.c_str(), candidate.c_str());
      addTriedPath(candidate.c_str());
    }
  }
  return std::string();
}

void ZEBRestore::settleKept(const std::string& aside, bool allSalvaged, const std::string& folder) {
  if (aside.empty()) return;
  // Every pair it held is in the new store: nothing in it is worth a copy.
  if (allSalvaged && zebutil::deleteFile(aside.c_str())) {
    ZEBEnv::logInfo(kRestoreTag, __LINE__, "the damaged file was salvaged whole and is not kept, path=%s",
                    folder.c_str());
    return;
  }
  ZEBEnv::logInfo(kRestoreTag, __LINE__, "what could not be salvaged stays in %s", aside.c_str());
  // Its readable pairs are in the new store now: it may go once newer kept
  // files push it past the bounds.
  kept::markSalvaged(aside, zebutil::getCurrentTimeMs());
  kept::prune(folder, aside);
}

bool ZEBRestore::switchDb(KDataBase* db) {
  if (db == nullptr) return false;
  if (!ZEBEnv::isSuiteProcess() || switchPerformed_) return false;
  switchPerformed_ = true;

  ZEBEnv::logInfo(kSwitchTag, __LINE__, "start to switch db, dest db path=%s", nameOf(db));
  bool switched = false;
  for (const std::string& candidate : switchCandidates()) {
    db->closeDb();
    zebutil::FolderLock lock(candidate.c_str());
    if (lock.lock(zebutil::FolderLock::Mode::Shared, kSwitchLockWaitMs) ==
        zebutil::FolderLock::Result::TimedOut) {
      ZEBEnv::logError(kSwitchTag, __LINE__, "recovery of %s still running, not switched to it",
                       candidate.c_str());
      continue;
    }
    // A live folder is opened in place: one whose file fails its check is
    // passed over (a commit on a damaged meta page ends the process).
    if (const DeepCheck check = deepCheckOnce(candidate, 0); check.damaged()) {
      ZEBEnv::logError(kSwitchTag, __LINE__, "%s fails its check (%s), not switched to it", candidate.c_str(),
                       check.reason.c_str());
      continue;
    }
    const bool opened = db->openDb(candidate.c_str());
    lock.unlock();
    if (opened && freshWriteCheck(db)) {
      switched = true;
      break;
    }
  }
  if (switched) {
    ZEBEnv::logInfo(kSwitchTag, __LINE__, "switchDb openDb and trywritedb success, db path=%s", nameOf(db));
    return true;
  }
  ZEBEnv::logError(kSwitchTag, __LINE__, "end to switch db, failed, dest db path=%s", nameOf(db));
  return false;
}

}  // namespace zebsdk
