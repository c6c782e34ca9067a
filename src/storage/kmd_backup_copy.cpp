#include "storage/kmd_backup_copy.h"

#include <memory>
#include <string>

#include "storage/engine_handles.h"
#include "storage/engine_path.h"
#include "storage/table_limits.h"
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

// Copies one table's pairs in key order; appending is exact because the
// source gives them sorted.
int copyTable(MDBX_txn* from, MDBX_dbi source, MDBX_txn* to, MDBX_dbi target, unsigned flags,
              uint64_t* pairs) {
  int rc = MDBX_SUCCESS;
  Cursor cursor = openCursor(from, source, &rc);
  if (!cursor) return rc;
  // One cursor for every put: a put through the table handle sets one up
  // each time.
  Cursor writer = openCursor(to, target, &rc);
  if (!writer) return rc;
  const MDBX_put_flags_t append = (flags & MDBX_DUPSORT) ? (MDBX_APPEND | MDBX_APPENDDUP) : MDBX_APPEND;
  MDBX_val key{nullptr, 0}, value{nullptr, 0};
  for (rc = mdbx_cursor_get(cursor.get(), &key, &value, MDBX_FIRST); rc == MDBX_SUCCESS;
       rc = mdbx_cursor_get(cursor.get(), &key, &value, MDBX_NEXT)) {
    const int put = mdbx_cursor_put(writer.get(), &key, &value, append);
    if (put != MDBX_SUCCESS) return put;
    ++*pairs;
  }
  return rc == MDBX_NOTFOUND ? MDBX_SUCCESS : rc;
}

// Reads every pair of one table to the end.
int readTable(MDBX_txn* txn, MDBX_dbi dbi, uint64_t* pairs) {
  int rc = MDBX_SUCCESS;
  Cursor cursor = openCursor(txn, dbi, &rc);
  if (!cursor) return rc;
  MDBX_val key{nullptr, 0}, value{nullptr, 0};
  for (rc = mdbx_cursor_get(cursor.get(), &key, &value, MDBX_FIRST); rc == MDBX_SUCCESS;
       rc = mdbx_cursor_get(cursor.get(), &key, &value, MDBX_NEXT)) {
    ++*pairs;
  }
  return rc == MDBX_NOTFOUND ? MDBX_SUCCESS : rc;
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

bool writeCompactCopy(MDBX_txn* readTxn, const char* target, uint64_t* pairs, std::string* why) {
  *pairs = 0;
  why->clear();
  // Only a new file: an existing one would be opened as a database and
  // written into.
  if (target == nullptr || zebutil::isFileExist(target) || zebutil::isDirExist(target)) {
    *why = "the target exists already";
    return false;
  }
  // The engine opens its files without refusing links: both names are
  // created here first, new and this user's, and the engine opens those.
  const std::string lockName = singleFileLockPath(target);
  for (const char* name : {target, lockName.c_str()}) {
    zebutil::SafeFile created = zebutil::SafeFile::createNew(name);
    if (!created.valid()) {
      *why = created.error();
      if (name != target) static_cast<void>(zebutil::deleteFile(target));
      return false;
    }
  }
  MDBX_env* source = mdbx_txn_env(readTxn);
  MDBX_envinfo info;
  int rc = mdbx_env_info_ex(source, readTxn, &info, sizeof(info));
  if (rc != MDBX_SUCCESS) {
    *why = reason("read the source's geometry", rc);
    return false;
  }
  bool ok = false;
  {
    Env copy;
    rc = copy.create();
    if (rc == MDBX_SUCCESS) rc = mdbx_env_set_option(copy.get(), MDBX_opt_max_db, kPrivateTableHandles);
    // The source's geometry, from a small start: the copy grows to its live
    // data only, and opens later with the limits the store had (under Wine,
    // where no map grows, it starts at its upper size).
    if (rc == MDBX_SUCCESS) {
      rc = engineSetGeometry(
          copy.get(), static_cast<intptr_t>(info.mi_geo.lower), static_cast<intptr_t>(info.mi_geo.upper),
          static_cast<intptr_t>(info.mi_geo.grow), static_cast<intptr_t>(info.mi_geo.shrink),
          static_cast<intptr_t>(info.mi_dxb_pagesize));
    }
    if (rc != MDBX_SUCCESS) {
      *why = reason("prepare the copy", rc);
    } else {
      // The commit flushes the pages; the meta page reaches the disk with
      // the flush the caller makes before it moves the copy into place
      // (replaceFile), one flush fewer per backup.
      rc = engineEnvOpen(copy.get(), target, MDBX_NOSUBDIR | MDBX_EXCLUSIVE | MDBX_NOMETASYNC, kCopyMode);
      if (rc != MDBX_SUCCESS) *why = reason("create the copy", rc);
    }
    Txn write;
    if (rc == MDBX_SUCCESS) {
      rc = mdbx_txn_begin(copy.get(), nullptr, MDBX_TXN_READWRITE, write.out());
      if (rc != MDBX_SUCCESS) *why = reason("begin the copy's write", rc);
    }
    if (rc == MDBX_SUCCESS) {
      auto table = [&](const std::string& name, MDBX_dbi dbi, unsigned flags) {
        MDBX_dbi created = 0;
        const unsigned kept =
            flags & static_cast<unsigned>(MDBX_REVERSEKEY | MDBX_DUPSORT | MDBX_INTEGERKEY | MDBX_DUPFIXED |
                                          MDBX_INTEGERDUP | MDBX_REVERSEDUP);
        int put = mdbx_dbi_open(write.get(), name.c_str(), static_cast<MDBX_db_flags_t>(kept | MDBX_CREATE),
                                &created);
        if (put == MDBX_SUCCESS) put = copyTable(readTxn, dbi, write.get(), created, kept, pairs);
        if (put != MDBX_SUCCESS) *why = reason(("copy table " + name).c_str(), put);
        return put;
      };
      auto plain = [&](MDBX_val& key, MDBX_val& value) {
        MDBX_dbi main = 0;
        int put = mdbx_dbi_open(write.get(), nullptr, MDBX_DB_DEFAULTS, &main);
        if (put == MDBX_SUCCESS) put = mdbx_put(write.get(), main, &key, &value, MDBX_UPSERT);
        if (put == MDBX_SUCCESS) ++*pairs;
        return put;
      };
      // The store's pages are read only by the engine: a name is taken from
      // the copy's own pages, where the engine has just put it (a plain
      // pair, removed again at once). Reading the shared map directly would
      // be safe by the engine's snapshot rules, but those are invisible to
      // the thread checker, which then reports every backup.
      auto nameOf = [&](const MDBX_val& key, std::string* name) {
        MDBX_dbi main = 0;
        int got = mdbx_dbi_open(write.get(), nullptr, MDBX_DB_DEFAULTS, &main);
        MDBX_val stored = key, empty{nullptr, 0};
        if (got == MDBX_SUCCESS) got = mdbx_put(write.get(), main, &stored, &empty, MDBX_NOOVERWRITE);
        int rc2 = MDBX_SUCCESS;
        Cursor at =
            got == MDBX_SUCCESS ? openCursor(write.get(), main, &rc2) : Cursor(nullptr, &mdbx_cursor_close);
        if (got == MDBX_SUCCESS) got = rc2;
        if (got == MDBX_SUCCESS) got = mdbx_cursor_get(at.get(), &stored, &empty, MDBX_SET_KEY);
        if (got == MDBX_SUCCESS) name->assign(static_cast<const char*>(stored.iov_base), stored.iov_len);
        if (got == MDBX_SUCCESS) got = mdbx_cursor_del(at.get(), MDBX_CURRENT);
        return got;
      };
      rc = forEachTable(readTxn, nameOf, table, plain, why);
    }
    if (rc == MDBX_SUCCESS) {
      rc = write.commit();
      if (rc != MDBX_SUCCESS) *why = reason("commit the copy", rc);
    }
    write.abort();  // a failed copy's transaction ends before its environment
    const int closed = copy.close();
    if (rc == MDBX_SUCCESS && closed != MDBX_SUCCESS) {
      rc = closed;
      *why = reason("close the copy", rc);
    }
    ok = rc == MDBX_SUCCESS;
  }
  const std::string lock = singleFileLockPath(target);
  if (zebutil::isFileExist(lock.c_str())) static_cast<void>(zebutil::deleteFile(lock.c_str()));
  if (!ok && zebutil::isFileExist(target)) static_cast<void>(zebutil::deleteFile(target));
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
          return readTable(read.get(), dbi, pairs);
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
  if (!hadLock && zebutil::isFileExist(lock.c_str())) static_cast<void>(zebutil::deleteFile(lock.c_str()));
  return rc == MDBX_SUCCESS;
}

}  // namespace zebsdk
