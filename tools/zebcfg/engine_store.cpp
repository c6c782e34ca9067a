/*
 * Reads a store through libmdbx directly, with one environment and one read transaction held for
 * the life of an EngineStore. One of the two open calls comes first: openFolder works on the store
 * in place, openFile on a temporary copy that the destructor deletes. Table listing, walks and
 * lookups then run inside that transaction and return raw engine codes, MDBX_BAD_TXN when there is
 * none. After a walk has ended the transaction, restart begins another in the same environment.
 */
#include "engine_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string_view>

#include "file_util.h"
#include "mdbx.h"
#include "storage/engine_files.h"
#include "storage/table_limits.h"

namespace zebcfg {
namespace {

constexpr const char* kDataFileName = zebsdk::kEngineDataFile;
constexpr const char* kLockFileName = zebsdk::kEngineLockFile;
// The engine keeps its list of free pages as table 0.
constexpr MDBX_dbi kFreePagesTable = 0;

using Cursor = std::unique_ptr<MDBX_cursor, decltype(&mdbx_cursor_close)>;
using Visit = std::function<void(std::string_view, std::string_view)>;

// The view points into the engine's own memory and lasts no longer than the read transaction, so a
// visitor that keeps bytes must copy them, as tableNames does.
std::string_view bytesOf(const MDBX_val& v) {
  return std::string_view(static_cast<const char*>(v.iov_base), v.iov_len);
}

// Reads an open table to its end in the store's order, handing each pair to
// visit (when set).
int walkTable(MDBX_txn* txn, MDBX_dbi dbi, const Visit& visit) {
  MDBX_cursor* raw = nullptr;
  int rc = mdbx_cursor_open(txn, dbi, &raw);
  if (rc != MDBX_SUCCESS) return rc;
  Cursor cursor(raw, &mdbx_cursor_close);
  MDBX_val key{nullptr, 0}, value{nullptr, 0};
  for (rc = mdbx_cursor_get(cursor.get(), &key, &value, MDBX_FIRST); rc == MDBX_SUCCESS;
       rc = mdbx_cursor_get(cursor.get(), &key, &value, MDBX_NEXT)) {
    if (visit) visit(bytesOf(key), bytesOf(value));
  }
  // Running past the last pair is reported as MDBX_NOTFOUND, which here means the table was read
  // whole. A missing table keeps that code in walk, because openTable fails before this point;
  // other codes mean the walk broke off early, after visit may already have seen some pairs.
  return rc == MDBX_NOTFOUND ? MDBX_SUCCESS : rc;
}

// Opens an existing table. The engine takes table names as texts: one with
// a NUL inside (or an empty one) names none.
int openTable(MDBX_txn* txn, const std::string& table, MDBX_dbi* dbi) {
  // Without this check c_str() would cut the name at the NUL, and "a\0b" would open table "a".
  if (table.empty() || table.find('\0') != std::string::npos) return MDBX_NOTFOUND;
  // MDBX_DB_ACCEDE opens the table with whatever flags it was created with, so the caller need not
  // know them.
  return mdbx_dbi_open(txn, table.c_str(), MDBX_DB_ACCEDE, dbi);
}

std::string privateTempRoot() {
  const char* tmp = std::getenv("TMPDIR");
  // A relative or unset TMPDIR falls back to /tmp. Trailing slashes are then dropped, "/var/tmp//"
  // becoming "/var/tmp", while "/" itself stays.
  std::string dir = tmp && tmp[0] == '/' ? tmp : "/tmp";
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

}  // namespace

// The order matters: the transaction must end before its environment closes, and the copy's files
// go once the engine has let go of them. After openFolder copyFolder_ is empty, so nothing of the
// original store is deleted.
EngineStore::~EngineStore() {
  if (txn_) mdbx_txn_abort(txn_);
  if (env_) mdbx_env_close_ex(env_, /*dont_sync=*/true);
  if (!copyFolder_.empty()) {
    ::unlink((copyFolder_ + "/" + kDataFileName).c_str());
    ::unlink((copyFolder_ + "/" + kLockFileName).c_str());
    ::rmdir(copyFolder_.c_str());
  }
}

// Expects a fresh object, since env_ and txn_ are overwritten. On failure whatever was already
// created stays in the members for the destructor to release.
int EngineStore::open(const std::string& folder, int* code, std::string* error) {
  int rc = mdbx_env_create(&env_);
  // The engine takes the limit on named tables only before the environment is opened.
  if (rc == MDBX_SUCCESS) rc = mdbx_env_set_option(env_, MDBX_opt_max_db, zebsdk::kPrivateTableHandles);
  if (rc == MDBX_SUCCESS) rc = mdbx_env_open(env_, folder.c_str(), MDBX_RDONLY | MDBX_ACCEDE, 0640);
  if (rc == MDBX_SUCCESS) rc = mdbx_txn_begin(env_, nullptr, MDBX_TXN_RDONLY, &txn_);
  if (rc != MDBX_SUCCESS) {
    *code = rc;
    *error = "the engine cannot open it";
  }
  return rc;
}

bool EngineStore::openFolder(const std::string& folder, int* code, std::string* error) {
  const std::string data = folder + "/" + kDataFileName;
  // The file is examined before the engine sees it, so that a missing, irregular or empty one gets
  // a precise message. *code carries either a positive errno or an engine code such as
  // MDBX_INVALID; engineCodeText explains both.
  struct stat st;
  if (::stat(data.c_str(), &st) != 0) {
    *code = errno;
    *error = "no data file " + data + ": " + std::strerror(errno);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    *code = EISDIR;
    *error = data + " is not a file";
    return false;
  }
  if (st.st_size == 0) {
    *code = MDBX_INVALID;
    *error = "the data file " + data + " is empty";
    return false;
  }
  return open(folder, code, error) == MDBX_SUCCESS;
}

bool EngineStore::openFile(const std::string& file, int* code, std::string* error) {
  struct stat st;
  if (::stat(file.c_str(), &st) != 0) {
    *code = errno;
    *error = "cannot read " + file + ": " + std::strerror(errno);
    return false;
  }
  if (S_ISDIR(st.st_mode)) {
    // A database folder given as the file: its data file is meant.
    return openFile(file + "/" + kDataFileName, code, error);
  }
  if (st.st_size == 0) {
    *code = MDBX_INVALID;
    *error = file + " is empty";
    return false;
  }
  // mkdtemp makes the folder 0700 under a fresh name, so even a shared
  // temporary folder is safe for the copy.
  std::string pattern;
  bool made = false;
  // mkdtemp writes the chosen name over the X's in place, so the pattern is built anew for each
  // root. /tmp is the second try when TMPDIR names a folder that cannot be used.
  for (const std::string& root : {privateTempRoot(), std::string("/tmp")}) {
    pattern = root + "/zebcfg-read-XXXXXX";
    if ((made = ::mkdtemp(pattern.data()) != nullptr)) break;
  }
  if (!made) {
    *code = errno;
    *error = "cannot make a private folder for a copy of " + file + ": " + std::strerror(errno);
    return false;
  }
  // Recorded before the copy starts, so the destructor also clears up after a copy or an open that
  // fails.
  copyFolder_ = pattern;
  if (!copyToNewFile(file, copyFolder_ + "/" + kDataFileName, false, code, error)) return false;
  return open(copyFolder_, code, error) == MDBX_SUCCESS;
}

// Gives 0 when nothing is open or the engine refuses the query; engineMaxKeySize and
// engineMaxValueSize take 0 as the default page size.
uint32_t EngineStore::pageSize() const {
  MDBX_envinfo info;
  if (!env_ || mdbx_env_info_ex(env_, txn_, &info, sizeof info) != MDBX_SUCCESS) return 0;
  return info.mi_dxb_pagesize;
}

int EngineStore::tableNames(std::vector<std::string>* names) {
  names->clear();
  if (!txn_) return MDBX_BAD_TXN;
  MDBX_dbi main = 0;
  // A null name opens the main table, whose keys are the names of the sub-databases.
  const int rc = mdbx_dbi_open(txn_, nullptr, MDBX_DB_ACCEDE, &main);
  if (rc != MDBX_SUCCESS) return rc;
  return walkTable(txn_, main, [&](std::string_view key, std::string_view) { names->emplace_back(key); });
}

int EngineStore::walk(const std::string& table, const Visit& visit) {
  if (!txn_) return MDBX_BAD_TXN;
  MDBX_dbi dbi = 0;
  const int rc = openTable(txn_, table, &dbi);
  if (rc != MDBX_SUCCESS) return rc;
  return walkTable(txn_, dbi, visit);
}

int EngineStore::get(const std::string& table, const std::string& key, std::string* value) {
  if (!txn_) return MDBX_BAD_TXN;
  MDBX_dbi dbi = 0;
  int rc = openTable(txn_, table, &dbi);
  if (rc != MDBX_SUCCESS) return rc;
  MDBX_val k{const_cast<char*>(key.data()), key.size()}, v{nullptr, 0};
  rc = mdbx_get(txn_, dbi, &k, &v);
  // The bytes are copied out while the transaction still holds them; on any other result *value is
  // left as it was.
  if (rc == MDBX_SUCCESS) value->assign(static_cast<const char*>(v.iov_base), v.iov_len);
  return rc;
}

int EngineStore::restart() {
  if (!env_) return MDBX_BAD_TXN;
  if (txn_) mdbx_txn_abort(txn_);
  // Cleared before the new begin: if that fails, later reads return MDBX_BAD_TXN and the
  // destructor does not abort the old transaction twice. The new transaction sees the latest
  // commit, so what is read after a restart may belong to a later state than what was read before.
  txn_ = nullptr;
  return mdbx_txn_begin(env_, nullptr, MDBX_TXN_RDONLY, &txn_);
}

int EngineStore::walkFreeList(uint64_t* records) {
  *records = 0;
  if (!txn_) return MDBX_BAD_TXN;
  // Counts records, not pages: one record can list many free pages. If the walk breaks off,
  // *records holds the number reached so far.
  return walkTable(txn_, kFreePagesTable, [&](std::string_view, std::string_view) { ++*records; });
}

int64_t engineMaxKeySize(uint32_t pageSize) {
  const intptr_t size =
      pageSize ? static_cast<intptr_t>(pageSize) : static_cast<intptr_t>(mdbx_default_pagesize());
  // The result is signed because the engine answers -1 for a page size it does not support.
  return mdbx_limits_keysize_max(size, MDBX_DB_DEFAULTS);
}

int64_t engineMaxValueSize(uint32_t pageSize) {
  const intptr_t size =
      pageSize ? static_cast<intptr_t>(pageSize) : static_cast<intptr_t>(mdbx_default_pagesize());
  return mdbx_limits_valsize_max(size, MDBX_DB_DEFAULTS);
}

std::string engineCodeName(int code) {
  const char* text = mdbx_liberr2str(code);
  return text ? text : "";
}

}  // namespace zebcfg
