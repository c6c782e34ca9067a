// KMdDb operations on the database's files: the size choice before an open,
// the backup copy, the deletion, and the listing of sub-database names.
#include <cstdlib>
#include <memory>
#include <string>

#include "env/zeb_env.h"
#include "storage/engine_files.h"
#include "storage/engine_folder.h"
#include "storage/engine_path.h"
#include "storage/kmd_backup_copy.h"
#include "storage/kmd_damage.h"
#include "storage/kmd_db.h"
#include "storage/kmd_env.h"
#include "storage/kmd_txn.h"
#include "util/use_gate.h"
#include "util/zebutil.h"

namespace zebsdk {

int32_t chooseDbSizeUpper(const std::string& directory) {
  const std::string dataFile = directory + zebutil::pathSeparator() + kEngineDataFile;
  if (!zebutil::isFileExist(dataFile.c_str())) return 33554432;
  // The low 32 bits as a signed number, as the stored files have always been
  // measured.
  const int32_t size = static_cast<int32_t>(static_cast<uint32_t>(zebutil::getFileSize(dataFile.c_str())));
  if (size < 16777216) return 33554432;
  if (size < 33554432) return 67108864;
  if (size < 67108864) return 134217728;
  return 234881024;
}

bool KMdDb::backupDb(const char* targetFile) {
  constexpr const char* kTag = "KMdDb::backupDb";
  zebutil::UseScope inside(gate_);
  if (!inside || !isEnvUsable() || targetFile == nullptr || name_.empty() || name_ == targetFile)
    return false;
  // A copy of a damaged store must never take the place of a good backup,
  // and the engine's compacting copy must never walk a damaged page: when
  // its walk stops at one, its writer thread can end without waking the
  // walker, which then waits for ever (seen on a store opened without the
  // write map). The store is read for damage first, if the open did not.
  if (!env_->claimDamageScan()) scanForDamage(env_.get());
  if (env_->damageNoted()) {
    ZEBEnv::logError(kTag, __LINE__, "backup skipped: the store is damaged, from=%s", name_.c_str());
    return false;
  }
  // Not the engine's copy into a file: its plain form takes the writer lock
  // (a writer of another process, even a stopped one, would hold the backup
  // and the host's shutdown) and copies freed pages too, and its compacting
  // form hangs when a write into the file fails. The compacting copy goes
  // into a pipe that never fails instead, and the copy is read back to the
  // end before anything may replace a backup with it.
  std::string why;
  uint64_t verified = 0;
  int engineRc = MDBX_SUCCESS;
  bool stuck = false;
  const bool ok = writeVerifiedCopy(env_->handle(), targetFile, &verified, &engineRc, &stuck, &why);
  // The walk met damage that came after the store's verdict (written into
  // the file while it is open). A walk given up on keeps the engine's
  // handle, which closing would pull from under it.
  if (stuck) env_->keepEngineHandleAtClose();
  env_->noteCorruption(engineRc, "");
  if (ok) {
    ZEBEnv::logInfo(kTag, __LINE__, "backup mdEnv, pairs=%llu, size=%llu, from=%s, to=%s",
                    static_cast<unsigned long long>(verified),
                    static_cast<unsigned long long>(zebutil::getFileSize(targetFile)), name_.c_str(),
                    targetFile);
  } else {
    ZEBEnv::logError(kTag, __LINE__, "backup failed: %s, from=%s, to=%s", why.c_str(), name_.c_str(),
                     targetFile);
  }
  return ok;
}

bool KMdDb::cleanupDb() {
  if (name_.empty()) return false;
  if (env_) {
    if (isValid()) return false;
    closeDb();
  }
  return zebutil::cleanupDb(name_.c_str());
}

bool KMdDb::subDbNames(IStringList* out) {
  zebutil::UseScope inside(gate_);
  if (!inside || !isEnvUsable() || out == nullptr) return false;
  auto txn = env_->createReadOnlyTxn();
  if (!txn->isOpen()) return false;
  MDBX_dbi main = 0;
  int rc = mdbx_dbi_open(txn->engineTxn(), nullptr, MDBX_DB_ACCEDE, &main);
  if (rc != MDBX_SUCCESS) {
    ZEBEnv::logError("KMdDb::subDbNames", __LINE__, "Unable to open dbi, rc =%d", rc);
    return false;
  }
  MDBX_cursor* raw = nullptr;
  rc = mdbx_cursor_open(txn->engineTxn(), main, &raw);
  if (rc != MDBX_SUCCESS) {
    ZEBEnv::logError("KMdDb::subDbNames", __LINE__, "Unable to open cursor, rc =%d", rc);
    return false;
  }
  // The host's add may throw: the cursor must close on every way out.
  std::unique_ptr<MDBX_cursor, decltype(&mdbx_cursor_close)> cursor(raw, &mdbx_cursor_close);
  MDBX_val key{nullptr, 0};
  while ((rc = mdbx_cursor_get(cursor.get(), &key, nullptr, MDBX_NEXT_NODUP)) == MDBX_SUCCESS) {
    if (key.iov_base != nullptr && key.iov_len > 0) {
      out->add(std::string(static_cast<const char*>(key.iov_base), key.iov_len).c_str());
    }
  }
  // A listing that stopped before the catalogue's end (at a damaged page,
  // say) is not a whole listing.
  if (rc != MDBX_NOTFOUND) {
    ZEBEnv::logError("KMdDb::subDbNames", __LINE__, "listing stopped, rc =%d", rc);
    txn->noteResult(rc);
    return false;
  }
  return true;
}

}  // namespace zebsdk
