#include "storage/kmd_backup_copy.h"

#include <memory>
#include <string>

#include "storage/engine_handles.h"
#include "storage/engine_path.h"
#include "storage/table_limits.h"
#include "util/pipe_to_file.h"
#include "util/safe_file.h"
#include "util/zebutil.h"

namespace zebsdk {
namespace {

constexpr mdbx_mode_t kCopyMode = 0600;  // backups are private

std::string reason(const char* step, int rc) {
  return std::string(step) + ": " + mdbx_strerror(rc) + " (" + std::to_string(rc) + ")";
}

using Env = EngineEnv;
using Txn = EngineTxn;

using Cursor = std::unique_ptr<MDBX_cursor, decltype(&mdbx_cursor_close)>;

Cursor openCursor(MDBX_txn* txn, MDBX_dbi dbi, int* rc) {
  MDBX_cursor* raw = nullptr;
  *rc = mdbx_cursor_open(txn, dbi, &raw);
  return Cursor(*rc == MDBX_SUCCESS ? raw : nullptr, &mdbx_cursor_close);
}

// Reads every pair of one table to the end; the pairs read must be the
// count the table's own record holds.
int readTable(MDBX_txn* txn, MDBX_dbi dbi, uint64_t* pairs, std::string* why) {
  int rc = MDBX_SUCCESS;
  Cursor cursor = openCursor(txn, dbi, &rc);
  if (!cursor) return rc;
  uint64_t read = 0;
  MDBX_val key{nullptr, 0}, value{nullptr, 0};
  for (rc = mdbx_cursor_get(cursor.get(), &key, &value, MDBX_FIRST); rc == MDBX_SUCCESS;
       rc = mdbx_cursor_get(cursor.get(), &key, &value, MDBX_NEXT)) {
    ++read;
  }
  if (rc != MDBX_NOTFOUND) return rc;
  *pairs += read;
  MDBX_stat stat;
  rc = mdbx_dbi_stat(txn, dbi, &stat, sizeof(stat));
  if (rc != MDBX_SUCCESS) return rc;
  if (stat.ms_entries != read) {
    *why = "a table reads back " + std::to_string(read) + " pairs of " + std::to_string(stat.ms_entries);
    return MDBX_CORRUPTED;
  }
  return MDBX_SUCCESS;
}

// A table name as it sits in the catalogue, copied as it is.
int copyNameDirectly(const MDBX_val& key, std::string* name) {
  name->assign(static_cast<const char*>(key.iov_base), key.iov_len);
  return MDBX_SUCCESS;
}

// Calls visit(name, dbi, flags) for every named table of txn's catalogue,
// the name copied out of the catalogue by nameOf(key, &name). The catalogue
// may hold plain pairs too; those go to plain(key, value).
template <typename NameOf, typename Visit, typename Plain>
int forEachTable(MDBX_txn* txn, NameOf nameOf, Visit visit, Plain plain, std::string* why) {
  MDBX_dbi main = 0;
  int rc = mdbx_dbi_open(txn, nullptr, MDBX_DB_ACCEDE, &main);
  Cursor catalogue = rc == MDBX_SUCCESS ? openCursor(txn, main, &rc) : Cursor(nullptr, &mdbx_cursor_close);
  if (!catalogue) {
    *why = reason("open the catalogue", rc);
    return rc;
  }
  MDBX_val key{nullptr, 0}, value{nullptr, 0};
  for (rc = mdbx_cursor_get(catalogue.get(), &key, &value, MDBX_FIRST); rc == MDBX_SUCCESS;
       rc = mdbx_cursor_get(catalogue.get(), &key, &value, MDBX_NEXT)) {
    std::string name;
    const int named = nameOf(key, &name);
    if (named != MDBX_SUCCESS) {
      *why = reason("copy a table name", named);
      return named;
    }
    MDBX_dbi dbi = 0;
    int opened = name.find('\0') == std::string::npos ? mdbx_dbi_open(txn, name.c_str(), MDBX_DB_ACCEDE, &dbi)
                                                      : MDBX_INCOMPATIBLE;
    if (opened == MDBX_INCOMPATIBLE) {
      opened = plain(key, value);
      if (opened != MDBX_SUCCESS) {
        *why = reason("copy a catalogue pair", opened);
        return opened;
      }
      continue;
    }
    unsigned flags = 0, state = 0;
    if (opened == MDBX_SUCCESS) opened = mdbx_dbi_flags_ex(txn, dbi, &flags, &state);
    if (opened == MDBX_SUCCESS) opened = visit(name, dbi, flags);
    if (opened != MDBX_SUCCESS) {
      if (why->empty()) *why = reason(("table " + name).c_str(), opened);
      return opened;
    }
  }
  if (rc != MDBX_NOTFOUND) {
    *why = reason("read the catalogue", rc);
    return rc;
  }
  return MDBX_SUCCESS;
}

}  // namespace

std::string singleFileLockPath(const char* file) {
  return std::string(file) + MDBX_LOCK_SUFFIX;
}

bool writeVerifiedCopy(MDBX_env* source, const char* target, uint64_t* pairs, int* engineRc,
                       std::string* why) {
  *pairs = 0;
  *engineRc = MDBX_SUCCESS;
  why->clear();
  if (source == nullptr || target == nullptr || zebutil::isFileExist(target) || zebutil::isDirExist(target)) {
    *why = "the target exists already";
    return false;
  }
  bool ok = false;
  {
    zebutil::PipeToFile file;
    if (!file.start(target, why)) return false;
    *engineRc = mdbx_env_copy2fd(source, file.writeHandle(), MDBX_CP_COMPACT);
    std::string drained;
    const bool whole = file.finish(&drained);
    if (*engineRc != MDBX_SUCCESS) {
      *why = reason("copy", *engineRc);
      if (!drained.empty()) *why += ", " + drained;
    } else if (!whole) {
      *why = drained;
    } else {
      // The engine opens its lock file without refusing links: the name is
      // made here first, new and this user's, and goes again afterwards.
      const std::string lock = singleFileLockPath(target);
      zebutil::SafeFile lockFile = zebutil::SafeFile::createNew(lock.c_str());
      if (!lockFile.valid()) {
        *why = lockFile.error();
      } else {
        lockFile.close();
        // The read-back runs while the copy goes to the disk.
        ok = verifyDataFile(target, pairs, why);
        if (!ok) *why = "verification failed: " + *why;
        zebutil::deleteFile(lock.c_str());
      }
    }
    std::string closed;
    if (!file.closeFile(&closed) && ok) {
      ok = false;
      *why = closed;
    }
  }
  if (!ok && zebutil::isFileExist(target)) zebutil::deleteFile(target);
  return ok;
}

bool verifyDataFile(const char* file, uint64_t* pairs, std::string* why) {
  *pairs = 0;
  why->clear();
  if (file == nullptr || zebutil::getFileSize(file) == 0) {
    *why = "no data file";
    return false;
  }
  const std::string lock = singleFileLockPath(file);
  const bool hadLock = zebutil::isFileExist(lock.c_str());
  int rc = MDBX_SUCCESS;
  {
    Env env;
    rc = env.create();
    if (rc == MDBX_SUCCESS) rc = mdbx_env_set_option(env.get(), MDBX_opt_max_db, kPrivateTableHandles);
    if (rc == MDBX_SUCCESS)
      rc = engineEnvOpen(env.get(), file, MDBX_NOSUBDIR | MDBX_RDONLY | MDBX_EXCLUSIVE, kCopyMode);
    if (rc != MDBX_SUCCESS) {
      *why = reason("open", rc);
    } else {
      Txn read;
      rc = mdbx_txn_begin(env.get(), nullptr, MDBX_TXN_RDONLY, read.out());
      if (rc != MDBX_SUCCESS) {
        *why = reason("begin a read", rc);
      } else {
        auto table = [&](const std::string&, MDBX_dbi dbi, unsigned) {
          return readTable(read.get(), dbi, pairs, why);
        };
        auto plain = [&](MDBX_val&, MDBX_val&) {
          ++*pairs;
          return MDBX_SUCCESS;
        };
        rc = forEachTable(read.get(), copyNameDirectly, table, plain, why);
      }
      read.abort();
    }
  }
  if (!hadLock && zebutil::isFileExist(lock.c_str())) zebutil::deleteFile(lock.c_str());
  return rc == MDBX_SUCCESS;
}

}  // namespace zebsdk
