/*
 * Decides, around the opening of a store, whether its data file is missing or damaged and whether
 * this process may act on that. The opening sequence asks leaveForSuiteRecovery before it opens
 * anything and damagedAtOpen before its test write; the maintenance task calls scanDeferredDamage
 * for a store not checked by then. Both damage checks enter the database's use gate, claim the
 * scan on the shared environment and try the deep check in the helper first, reading the store in
 * this process only when that gives no verdict.
 */
#include "manager/open_checks.h"
#include "storage/engine_files.h"

#include <chrono>
#include <string>
#include <vector>

#include <mdbx.h>

#include "env/zeb_env.h"
#include "manager/zeb_db_manager.h"
#include "storage/deep_check.h"
#include "storage/kmd_damage.h"
#include "storage/kmd_db.h"
#include "storage/kmd_env.h"
#include "util/use_gate.h"
#include "util/zebutil.h"

namespace zebsdk {

namespace {

// The opening sequence's own tag, so these lines appear among its others; the deferred scan passes
// a different one.
constexpr const char* kTag = "ZEBDbManager::initPriorityDb";

// The store's backup folders that hold a data file, other than usedPath.
std::vector<std::string> existingBackups(const std::string& usedPath) {
  std::vector<std::string> folders;
  const std::string priority = ZEBEnv::getPriorityDbPath();
  const std::string suiteRoot = ZEBEnv::getBackupRootDir(false);
  const std::string tempRoot = ZEBEnv::getBackupRootDir(true);
  // At most four candidates: one for the priority folder, two under the suite root and one under
  // the temporary root. A root that is empty adds none.
  std::vector<std::string> all;
  if (!priority.empty()) all.push_back(ZEBEnv::getBackupDir(priority.c_str(), false));
  if (!suiteRoot.empty()) {
    all.push_back(ZEBEnv::getBackupDir(suiteRoot.c_str(), false));
    all.push_back(ZEBEnv::getBackupDir(suiteRoot.c_str(), true));
  }
  if (!tempRoot.empty()) all.push_back(ZEBEnv::getBackupDir(tempRoot.c_str(), false));
  for (const std::string& folder : all) {
    // The used folder may itself be one of the candidates, and a store cannot serve as its own
    // backup.
    if (folder.empty() || ZEBEnv::isSamePath(folder.c_str(), usedPath.c_str())) continue;
    if (!ZEBEnv::getDbFilePath(folder.c_str(), true).empty()) folders.push_back(folder);
  }
  return folders;
}

// Gives 0 when there is no open handle or the query fails, so 0 means that the state is unknown.
uint64_t recentTxnid(KMdEnv* env) {
  MDBX_envinfo info{};
  if (env == nullptr || env->handle() == nullptr ||
      mdbx_env_info_ex(env->handle(), nullptr, &info, sizeof info) != MDBX_SUCCESS)
    return 0;
  return info.mi_recent_txnid;
}

// The deep check of the open store, in the helper. True when it gave a
// verdict (damage found is noted on env: log line and mark); false when no
// check could run, so the caller reads the store itself as before.
bool deepCheckOpenStore(KMdEnv* env, const std::string& folder, const char* tag, bool* damaged) {
  const auto start = std::chrono::steady_clock::now();
  const DeepCheck check = deepCheckOnce(folder, recentTxnid(env));
  const auto us =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
  // On this path *damaged keeps the caller's value.
  if (check.result == DeepCheck::Result::Unavailable) {
    ZEBEnv::logError(tag, __LINE__, "no deep check of %s (%s): the store is read in this process instead",
                     folder.c_str(), check.reason.c_str());
    return false;
  }
  *damaged = check.damaged();
  if (*damaged) {
    ZEBEnv::logError(tag, __LINE__, "deep check of %s: damaged: %s", folder.c_str(), check.reason.c_str());
    env->noteCorruption(MDBX_CORRUPTED, std::string());
  } else {
    ZEBEnv::logInfo(tag, __LINE__, "deep check of %s: whole%s, %lld us", folder.c_str(),
                    check.recorded ? " (recorded for this state)" : "", static_cast<long long>(us));
  }
  return true;
}

}  // namespace

// True only for a non-suite process whose data file is missing while a backup exists. The caller
// then opens nothing: a new empty store would put a data file in place, and the next suite program
// would no longer see one missing.
bool leaveForSuiteRecovery(const std::string& usedPath) {
  if (ZEBEnv::isSuiteProcess()) return false;
  if (!ZEBEnv::getDbFilePath(usedPath.c_str(), true).empty()) return false;
  const std::vector<std::string> backups = existingBackups(usedPath);
  if (backups.empty()) return false;  // a new profile: start a new store
  std::string list;
  for (const std::string& folder : backups) list += (list.empty() ? "" : ", ") + folder;
  ZEBEnv::logError(
      kTag, __LINE__,
      "the data file of %s is missing or empty while backups of the store exist (%s): not opened, "
      "so that the next suite program restores it",
      usedPath.c_str(), list.c_str());
  return true;
}

// True means damaged and recoverable now, which sends the caller into recovery. False does not
// prove the store whole: the check may have been put off, or damage found with no recovery
// allowed.
bool damagedAtOpen(KMdDb* db, bool mayRecover) {
  if (db == nullptr) return false;
  // Held until the return, so it covers every use of env below.
  zebutil::UseScope inside(db->useGate());
  if (!inside || db->environment() == nullptr) return false;
  KMdEnv* env = db->environment();
  const std::string folder = db->dbName();
  // Without a backup a rebuild would only trade the damaged store, whose
  // other sub-databases still serve, for an empty one.
  if (mayRecover && existingBackups(folder).empty()) mayRecover = false;
  // An existing mark settles the matter without a new check. The scan stays unclaimed here, so the
  // maintenance task can still run it.
  if (isMarkedDamaged(folder)) {
    ZEBEnv::logError(
        kTag, __LINE__, "%s was found damaged by an earlier process (%s)%s", folder.c_str(),
        damageMarkPath(folder).c_str(),
        mayRecover ? ": rebuilding it from its backups" : ": used as it is, no recovery may run now");
    return mayRecover;
  }
  const std::string dataFile = folder + zebutil::pathSeparator() + kEngineDataFile;
  // Up to kScanAtOpenBytes a file is checked here with or without the helper; above that, only
  // with the helper and up to kDeepCheckAtOpenBytes. The size test comes before the claim, since a
  // claim made here would make the deferred scan skip the file.
  const uint64_t bytes = zebutil::getFileSize(dataFile.c_str());
  // Bigger files are left to the maintenance thread.
  if (bytes > kDeepCheckAtOpenBytes || (bytes > kScanAtOpenBytes && !checkHelperAvailable())) return false;
  if (env->claimDamageScan()) return false;
  // A verdict of either kind ends the check; only a missing one leads on to the scan below.
  if (bool damaged = false; deepCheckOpenStore(env, folder, kTag, &damaged)) return damaged && mayRecover;
  const auto start = std::chrono::steady_clock::now();
  const DamageScan scan = scanForDamage(env);
  const auto us =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
  ZEBEnv::logInfo(kTag, __LINE__, "damage scan at open: %s, %llu pairs read in %lld us",
                  scan.rc != 0 ? "damaged" : "whole", static_cast<unsigned long long>(scan.pairs),
                  static_cast<long long>(us));
  return scan.rc != 0 && mayRecover;
}

// Called on every maintenance tick after the first that finds no opening in progress; the claim
// keeps it from repeating the work. Nothing is recovered here: damage found by the deep check
// leaves a mark, which damagedAtOpen reads at a later open.
void scanDeferredDamage(ZEBDbManager& manager) {
  // Gives null for a missing database as well as for one of another type.
  auto* db = dynamic_cast<KMdDb*>(manager.database());
  if (db == nullptr || !db->isValid()) return;
  zebutil::UseScope inside(db->useGate());
  if (!inside) return;
  KMdEnv* env = db->environment();
  if (env == nullptr || env->claimDamageScan()) return;
  if (bool damaged = false;
      deepCheckOpenStore(env, db->dbName(), "ZEBDbManager::scanDeferredDamage", &damaged))
    return;
  const DamageScan scan = scanForDamage(env);
  ZEBEnv::logInfo("ZEBDbManager::scanDeferredDamage", __LINE__, "damage scan of %s: %s, %llu pairs read",
                  db->dbName(), scan.rc != 0 ? "damaged" : (scan.complete ? "whole" : "not finished"),
                  static_cast<unsigned long long>(scan.pairs));
}

}  // namespace zebsdk
