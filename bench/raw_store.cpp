/*
 * Performs the benchmark's store operations directly on a libmdbx environment, in two forms. The
 * PerOp methods begin their own transaction and look the table up by name inside it, while the
 * Best methods rely on the handle dbi_ that open() keeps, so open() has to succeed before they
 * run. Best reads borrow a caller's RawReader; batch writes go through the one pending transaction
 * writeTxn_, from beginWrite() over putInWrite() to commitWrite() or an abort. Return codes of
 * opens and writes pass through ok(), which remembers the last failure for lastError().
 */
#include "raw_store.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace bench {

namespace {

// MDBX_ACCEDE joins an environment that is already in use with other mode flags instead of failing
// as incompatible; MDBX_WRITEMAP changes pages through a writable mapping.
constexpr MDBX_env_flags_t kOpenFlags = MDBX_ACCEDE | MDBX_WRITEMAP;
constexpr intptr_t kMinUpper = 33554432;   // 32 MiB
constexpr intptr_t kMaxUpper = 234881024;  // 224 MiB
const char kTestTable[] = "maintable";
const char kTestKey[] = "bench/mdbx_open_timestamp";

// The SDK's choice of the map's upper size from the data file's size.
intptr_t chooseUpper(const std::string& folder) {
  // Below the last step the limit is at least twice the file size: a 20 MiB file (20971520 bytes)
  // passes the first test, is under 33554432, and gets 67108864. From 64 MiB on the limit stays at
  // kMaxUpper. A file that cannot be examined, such as one not created yet, counts as small.
  struct stat st;
  if (::stat((folder + "/mdbx.dat").c_str(), &st) != 0) return kMinUpper;
  const int64_t size = st.st_size;
  if (size < 16777216) return kMinUpper;
  if (size < 33554432) return 67108864;
  if (size < 67108864) return 134217728;
  return kMaxUpper;
}

// Borrows the text without its terminating NUL, so the string must outlive the engine call. A null
// pointer becomes an empty value.
MDBX_val val(const char* text) {
  MDBX_val v;
  v.iov_base = const_cast<char*>(text);
  v.iov_len = text != nullptr ? std::strlen(text) : 0;
  return v;
}

}  // namespace

// Replaces what the buffer held, so out->data must be null or come from malloc. An empty value
// gives null data and length 0 but still returns true; callers tell it from a missing key by their
// own result.
bool copyOut(const MDBX_val& value, ConfigBuffer* out) {
  std::free(out->data);
  // Cleared before allocating, so that a bad_alloc leaves no dangling pointer in the buffer.
  out->data = nullptr;
  out->length = 0;
  if (value.iov_len > 0) {
    // One byte more for a NUL that length does not count: a 5-byte value takes 6 bytes and reports
    // 5.
    char* copy = static_cast<char*>(std::malloc(value.iov_len + 1));
    if (copy == nullptr) throw std::bad_alloc();
    std::memcpy(copy, value.iov_base, value.iov_len);
    copy[value.iov_len] = '\0';
    out->data = copy;
    out->length = static_cast<int32_t>(value.iov_len);
  }
  return true;
}

RawReader::RawReader(MDBX_env* env) {
  if (mdbx_txn_begin_ex(env, nullptr, MDBX_TXN_RDONLY, &txn_, nullptr) != MDBX_SUCCESS) {
    txn_ = nullptr;
    return;
  }
  // Parks the handle: the reader slot is kept but no snapshot is held, so an idle reader does not
  // stop writers from reusing old pages. renew() later takes a fresh snapshot.
  mdbx_txn_reset(txn_);
}

RawReader::~RawReader() {
  // Abort also frees a transaction that is only reset. This has to happen before the environment
  // is closed.
  if (txn_ != nullptr) mdbx_txn_abort(txn_);
}

bool RawStore::openEnv() {
  if (mdbx_env_create(&env_) != MDBX_SUCCESS) {
    env_ = nullptr;
    return false;
  }
  // The reader and table limits can only be set before the environment is opened, hence the order.
  // A -1 leaves that geometry parameter as it is. The chain stops at the first failure, whose code
  // ok() keeps.
  const bool good = ok(mdbx_env_set_geometry(env_, -1, -1, chooseUpper(folder_), -1, -1, -1)) &&
                    ok(mdbx_env_set_option(env_, MDBX_opt_max_readers, 256)) &&
                    ok(mdbx_env_set_option(env_, MDBX_opt_max_db, 256)) &&
                    ok(mdbx_env_open(env_, folder_.c_str(), kOpenFlags, 0640));
  if (!good) {
    // A created environment must be closed even when opening it failed, or its handle leaks.
    mdbx_env_close_ex(env_, false);
    env_ = nullptr;
  }
  return good;
}

bool RawStore::open(const std::string& folder) {
  if (env_ != nullptr) return true;
  folder_ = folder;
  if (!openEnv()) return false;
  MDBX_txn* txn = nullptr;
  // Creating a table needs a write transaction. Without MDBX_TXN_TRY this one waits for another
  // writer to finish.
  if (mdbx_txn_begin_ex(env_, nullptr, MDBX_TXN_READWRITE, &txn, nullptr) != MDBX_SUCCESS) return false;
  if (mdbx_dbi_open(txn, kSubDbName, MDBX_CREATE, &dbi_) != MDBX_SUCCESS) {
    mdbx_txn_abort(txn);
    return false;
  }
  // Only after this commit may other transactions use dbi_; an abort would have discarded the new
  // handle.
  return ok(mdbx_txn_commit_ex(txn, nullptr));
}

void RawStore::close() {
  // A pending write must end before its environment goes away. folder_ is kept, so that load() and
  // initToFirstReadPerOp() can open the same place again.
  if (writeTxn_ != nullptr) mdbx_txn_abort(writeTxn_);
  writeTxn_ = nullptr;
  if (env_ != nullptr) mdbx_env_close_ex(env_, false);
  env_ = nullptr;
}

bool RawStore::load(const Workload& data) {
  for (size_t from = 0; from < data.size(); from += kLoadStep) {
    RawPairs pairs;
    // The pairs hold bare pointers into the workload's strings, and std::min shortens the last
    // step: with 10 pairs and a step of 4, the steps hold 4, 4 and 2.
    for (size_t i = from; i < std::min(data.size(), from + kLoadStep); ++i)
      pairs.emplace_back(data.key(i).c_str(), data.value(i).c_str());
    if (writeBest(pairs)) continue;
    // The map is full: opened anew, its upper size follows the file's.
    close();
    // writeBest() aborted the failed step as a whole, so the same pairs can be written again from
    // the start. A second failure gives up, with earlier steps already committed.
    if (!open(folder_) || !writeBest(pairs)) return false;
  }
  return true;
}

// --- per-operation pattern ------------------------------------------------------

bool RawStore::getPerOp(const char* key, ConfigBuffer* out) {
  MDBX_txn* txn = nullptr;
  if (mdbx_txn_begin_ex(env_, nullptr, MDBX_TXN_RDONLY, &txn, nullptr) != MDBX_SUCCESS) return false;
  MDBX_dbi dbi = 0;
  MDBX_val k = val(key);
  MDBX_val v;
  // Without MDBX_CREATE a missing table counts as not found. The copy is made here because v
  // points into the map and is valid only until the transaction ends; on a miss, out is left
  // untouched.
  const bool found = mdbx_dbi_open(txn, kSubDbName, MDBX_DB_DEFAULTS, &dbi) == MDBX_SUCCESS &&
                     mdbx_get(txn, dbi, &k, &v) == MDBX_SUCCESS && copyOut(v, out);
  mdbx_txn_commit_ex(txn, nullptr);
  return found;
}

bool RawStore::putPerOp(const char* key, const char* value) {
  MDBX_txn* txn = nullptr;
  // MDBX_TXN_TRY makes the call fail at once with MDBX_BUSY when another writer is active, instead
  // of waiting.
  if (!ok(mdbx_txn_begin_ex(env_, nullptr, MDBX_TXN_TRY, &txn, nullptr))) return false;
  MDBX_dbi dbi = 0;
  MDBX_val k = val(key);
  MDBX_val v = val(value);
  if (!ok(mdbx_dbi_open(txn, kSubDbName, MDBX_CREATE, &dbi)) ||
      !ok(mdbx_put(txn, dbi, &k, &v, MDBX_UPSERT))) {
    mdbx_txn_abort(txn);
    return false;
  }
  // Commit frees the transaction even when it fails, so no abort may follow it.
  return ok(mdbx_txn_commit_ex(txn, nullptr));
}

bool RawStore::writePerOp(const RawPairs& pairs) {
  MDBX_txn* txn = nullptr;
  if (!ok(mdbx_txn_begin_ex(env_, nullptr, MDBX_TXN_TRY, &txn, nullptr))) return false;
  MDBX_dbi dbi = 0;
  bool good = ok(mdbx_dbi_open(txn, kSubDbName, MDBX_CREATE, &dbi));
  // The first failed put ends the loop and the whole batch is aborted, so either every pair is
  // stored or none.
  for (size_t i = 0; good && i < pairs.size(); ++i) {
    MDBX_val k = val(pairs[i].first);
    MDBX_val v = val(pairs[i].second);
    good = ok(mdbx_put(txn, dbi, &k, &v, MDBX_UPSERT));
  }
  if (!good) {
    mdbx_txn_abort(txn);
    return false;
  }
  return ok(mdbx_txn_commit_ex(txn, nullptr));
}

bool RawStore::multiWritePerOp(BenchConfigs* pairs) {
  MDBX_txn* txn = nullptr;
  if (!ok(mdbx_txn_begin_ex(env_, nullptr, MDBX_TXN_TRY, &txn, nullptr))) return false;
  MDBX_dbi dbi = 0;
  bool good = ok(mdbx_dbi_open(txn, kSubDbName, MDBX_CREATE, &dbi));
  const uint64_t count = pairs->count();
  for (uint64_t i = 0; good && i < count; ++i) {
    MDBX_val k = val(pairs->keyAt(i));
    MDBX_val v = val(pairs->valueAt(i));
    good = ok(mdbx_put(txn, dbi, &k, &v, MDBX_UPSERT));
  }
  if (!good) {
    mdbx_txn_abort(txn);
    return false;
  }
  return ok(mdbx_txn_commit_ex(txn, nullptr));
}

namespace {

// The batch read's loop: every key of keys from table dbi, copied into out;
// false at the first key missing.
bool getEach(MDBX_txn* txn, MDBX_dbi dbi, BenchList* keys, BenchConfigs* out) {
  bool good = true;
  const uint64_t size = keys->size();
  for (uint64_t i = 0; good && i < size; ++i) {
    const char* key = keys->at(i);
    MDBX_val k = val(key);
    MDBX_val v;
    good = mdbx_get(txn, dbi, &k, &v) == MDBX_SUCCESS;
    if (good) {
      // Pairs found before a missing key stay in out: for keys a, b, c with b absent, out receives
      // a, c is not looked up, and the result is false.
      out->setValue(key, static_cast<int32_t>(k.iov_len), static_cast<const char*>(v.iov_base),
                    static_cast<int32_t>(v.iov_len));
    }
  }
  return good;
}

}  // namespace

bool RawStore::multiReadPerOp(BenchList* keys, BenchConfigs* out) {
  MDBX_txn* txn = nullptr;
  if (mdbx_txn_begin_ex(env_, nullptr, MDBX_TXN_RDONLY, &txn, nullptr) != MDBX_SUCCESS) return false;
  MDBX_dbi dbi = 0;
  const bool good =
      mdbx_dbi_open(txn, kSubDbName, MDBX_DB_DEFAULTS, &dbi) == MDBX_SUCCESS && getEach(txn, dbi, keys, out);
  mdbx_txn_commit_ex(txn, nullptr);
  return good;
}

namespace {

bool listKeys(MDBX_cursor* cursor, BenchList* out) {
  MDBX_val k;
  MDBX_val v;
  int rc = mdbx_cursor_get(cursor, &k, &v, MDBX_FIRST);
  while (rc == MDBX_SUCCESS) {
    out->add(static_cast<const char*>(k.iov_base), k.iov_len);
    rc = mdbx_cursor_get(cursor, &k, &v, MDBX_NEXT);
  }
  // Running off the end is the normal finish, also for an empty table; another code means the
  // listing is incomplete.
  return rc == MDBX_NOTFOUND;
}

}  // namespace

bool RawStore::keysPerOp(BenchList* out) {
  MDBX_txn* txn = nullptr;
  if (mdbx_txn_begin_ex(env_, nullptr, MDBX_TXN_RDONLY, &txn, nullptr) != MDBX_SUCCESS) return false;
  MDBX_dbi dbi = 0;
  MDBX_cursor* cursor = nullptr;
  bool good = mdbx_dbi_open(txn, kSubDbName, MDBX_DB_DEFAULTS, &dbi) == MDBX_SUCCESS &&
              mdbx_cursor_open(txn, dbi, &cursor) == MDBX_SUCCESS;
  if (good) good = listKeys(cursor, out);
  // The cursor is closed while its transaction is still alive. It is null if the table or the
  // cursor could not be opened.
  if (cursor != nullptr) mdbx_cursor_close(cursor);
  mdbx_txn_commit_ex(txn, nullptr);
  return good;
}

bool RawStore::testWrite() {
  MDBX_txn* txn = nullptr;
  if (!ok(mdbx_txn_begin_ex(env_, nullptr, MDBX_TXN_TRY, &txn, nullptr))) return false;
  MDBX_dbi dbi = 0;
  MDBX_val k = val(kTestKey);
  MDBX_val v = val("1766430000000");
  if (!ok(mdbx_dbi_open(txn, kTestTable, MDBX_CREATE, &dbi)) ||
      !ok(mdbx_put(txn, dbi, &k, &v, MDBX_UPSERT))) {
    mdbx_txn_abort(txn);
    return false;
  }
  return ok(mdbx_txn_commit_ex(txn, nullptr));
}

bool RawStore::backupPerOp(const std::string& target) {
  return testWrite() && backupBest(target);
}

bool RawStore::initToFirstReadPerOp(const char* key, ConfigBuffer* out) {
  // Uses the folder_ left by an earlier open(). dbi_ is not opened here, which is enough because
  // getPerOp() looks the table up by name.
  if (env_ == nullptr && !openEnv()) return false;
  return testWrite() && getPerOp(key, out);
}

// --- best pattern ---------------------------------------------------------------

bool RawStore::getBest(RawReader& reader, const char* key, ConfigBuffer* out) {
  MDBX_txn* txn = reader.renew();
  if (txn == nullptr) return false;
  MDBX_val k = val(key);
  MDBX_val v;
  const bool found = mdbx_get(txn, dbi_, &k, &v) == MDBX_SUCCESS && copyOut(v, out);
  // Releases the snapshot only after copyOut() is done with the mapped bytes.
  reader.reset();
  return found;
}

bool RawStore::putBest(const char* key, const char* value) {
  MDBX_txn* txn = nullptr;
  if (!ok(mdbx_txn_begin_ex(env_, nullptr, MDBX_TXN_TRY, &txn, nullptr))) return false;
  MDBX_val k = val(key);
  MDBX_val v = val(value);
  if (!ok(mdbx_put(txn, dbi_, &k, &v, MDBX_UPSERT))) {
    mdbx_txn_abort(txn);
    return false;
  }
  return ok(mdbx_txn_commit_ex(txn, nullptr));
}

bool RawStore::writeBest(const RawPairs& pairs) {
  if (!beginWrite()) return false;
  for (const auto& pair : pairs) {
    if (!putInWrite(pair.first, pair.second)) {
      mdbx_txn_abort(writeTxn_);
      writeTxn_ = nullptr;
      return false;
    }
  }
  return commitWrite();
}

bool RawStore::multiWriteBest(BenchConfigs* pairs) {
  if (!beginWrite()) return false;
  const uint64_t count = pairs->count();
  for (uint64_t i = 0; i < count; ++i) {
    if (!putInWrite(pairs->keyAt(i), pairs->valueAt(i))) {
      mdbx_txn_abort(writeTxn_);
      writeTxn_ = nullptr;
      return false;
    }
  }
  return commitWrite();
}

bool RawStore::multiReadBest(RawReader& reader, BenchList* keys, BenchConfigs* out) {
  MDBX_txn* txn = reader.renew();
  if (txn == nullptr) return false;
  const bool good = getEach(txn, dbi_, keys, out);
  reader.reset();
  return good;
}

bool RawStore::keysBest(RawReader& reader, MDBX_cursor* cursor, BenchList* out) {
  MDBX_txn* txn = reader.renew();
  if (txn == nullptr) return false;
  // Binding attaches the caller's cursor to the renewed transaction, so one cursor serves many
  // calls; the caller still owns and closes it.
  const bool good = mdbx_cursor_bind(txn, cursor, dbi_) == MDBX_SUCCESS && listKeys(cursor, out);
  reader.reset();
  return good;
}

// The old target is removed first because the engine's copy does not overwrite an existing file. A
// target that was not there is no error.
bool RawStore::backupBest(const std::string& target) {
  ::unlink(target.c_str());
  return ok(mdbx_env_copy(env_, target.c_str(), MDBX_CP_COMPACT));
}

bool RawStore::beginWrite() {
  // One pending write per store: a second begin is refused and leaves the first untouched.
  if (writeTxn_ != nullptr) return false;
  if (!ok(mdbx_txn_begin_ex(env_, nullptr, MDBX_TXN_TRY, &writeTxn_, nullptr))) {
    writeTxn_ = nullptr;
    return false;
  }
  return true;
}

// Needs a successful beginWrite(). A failure leaves the transaction open, so the caller has to
// abort it.
bool RawStore::putInWrite(const char* key, const char* value) {
  MDBX_val k = val(key);
  MDBX_val v = val(value);
  return ok(mdbx_put(writeTxn_, dbi_, &k, &v, MDBX_UPSERT));
}

void RawStore::abortWrite() {
  if (writeTxn_ != nullptr) mdbx_txn_abort(writeTxn_);
  writeTxn_ = nullptr;
}

bool RawStore::commitWrite() {
  const int rc = mdbx_txn_commit_ex(writeTxn_, nullptr);
  // Cleared whatever the result, since the handle is gone after a commit and close() would
  // otherwise abort it again.
  writeTxn_ = nullptr;
  return ok(rc);
}

}  // namespace bench
