#include "sqlite_store.h"

#include <unistd.h>

#include <cstring>

namespace bench {

namespace {

// Wraps column bytes in the value type that copyOut takes. The bytes belong to the statement, so
// the call has to come before its next step or reset.
bool copyText(const void* data, int length, ConfigBuffer* out) {
  MDBX_val v;
  v.iov_base = const_cast<void*>(data);
  v.iov_len = length > 0 ? static_cast<size_t>(length) : 0;
  return copyOut(v, out);
}

}  // namespace

bool SqliteStore::exec(const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
  // SQLite allocates the message, so it is copied into error_ and then released with sqlite3_free,
  // which accepts null.
  error_ = std::string(sql) + ": " + (message != nullptr ? message : "?");
  sqlite3_free(message);
  return false;
}

bool SqliteStore::prepare(const char* sql, sqlite3_stmt** stmt) {
  if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, stmt, nullptr) == SQLITE_OK) return true;
  error_ = std::string(sql) + ": " + sqlite3_errmsg(db_);
  return false;
}

bool SqliteStore::step(sqlite3_stmt* stmt) {
  const int rc = sqlite3_step(stmt);
  // The result is taken first, then the reset makes the statement ready for new bindings and ends
  // its hold on the database.
  sqlite3_reset(stmt);
  return rc == SQLITE_DONE || rc == SQLITE_ROW;
}

bool SqliteStore::open(const std::string& file) {
  if (db_ != nullptr) return true;
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
  if (sqlite3_open_v2(file.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
    // A failed open usually still yields a connection that carries the message, so the text is
    // copied before close destroys it.
    error_ = db_ != nullptr ? sqlite3_errmsg(db_) : "sqlite3_open_v2 failed";
    close();
    return false;
  }
  // The chain stops at the first failure, and its order matters: the statements on kv compile only
  // once the table exists. A negative cache_size counts KiB, so -131072 is 128 MiB. WITHOUT ROWID
  // keeps the values in the primary key's own tree, so a lookup walks one tree. BEGIN IMMEDIATE
  // takes the write lock at once instead of at the first insert.
  const bool ok =
      exec("PRAGMA journal_mode=WAL") && exec("PRAGMA synchronous=FULL") &&
      exec("PRAGMA cache_size=-131072") &&
      exec(
          "CREATE TABLE IF NOT EXISTS kv(k TEXT PRIMARY KEY NOT NULL, v TEXT NOT NULL) "
          "WITHOUT ROWID") &&
      prepare("SELECT v FROM kv WHERE k=?1", &get_) &&
      prepare("INSERT INTO kv(k,v) VALUES(?1,?2) ON CONFLICT(k) DO UPDATE SET v=excluded.v", &put_) &&
      prepare("SELECT k FROM kv ORDER BY k", &keys_) && prepare("BEGIN IMMEDIATE", &beginWrite_) &&
      prepare("BEGIN", &beginRead_) && prepare("COMMIT", &commit_);
  if (!ok) close();
  return ok;
}

void SqliteStore::close() {
  // Finalizing null does nothing, so this also cleans up after an open that failed partway.
  // Statements go before the connection, which could not be fully freed while they exist.
  for (sqlite3_stmt** stmt : {&get_, &put_, &keys_, &beginWrite_, &beginRead_, &commit_}) {
    sqlite3_finalize(*stmt);
    *stmt = nullptr;
  }
  if (db_ != nullptr) sqlite3_close_v2(db_);
  db_ = nullptr;
}

bool SqliteStore::load(const Workload& data) {
  if (!begin()) return false;
  for (size_t i = 0; i < data.size(); ++i) {
    if (!putInWrite(data.key(i).c_str(), data.value(i).c_str())) return false;
  }
  return commit();
}

bool SqliteStore::get(const char* key, ConfigBuffer* out) {
  // SQLITE_STATIC makes no copy, so key must stay valid until the read ends. The stale pointer
  // left in the statement is harmless because each use binds again before stepping.
  sqlite3_bind_text(get_, 1, key, -1, SQLITE_STATIC);
  bool found = false;
  if (sqlite3_step(get_) == SQLITE_ROW) {
    found = copyText(sqlite3_column_text(get_, 0), sqlite3_column_bytes(get_, 0), out);
  }
  sqlite3_reset(get_);
  return found;
}

bool SqliteStore::bindPut(const char* key, const char* value) {
  return sqlite3_bind_text(put_, 1, key, -1, SQLITE_STATIC) == SQLITE_OK &&
         sqlite3_bind_text(put_, 2, value, -1, SQLITE_STATIC) == SQLITE_OK;
}

bool SqliteStore::put(const char* key, const char* value) {
  return bindPut(key, value) && step(put_);
}

bool SqliteStore::begin() {
  return step(beginWrite_);
}

bool SqliteStore::putInWrite(const char* key, const char* value) {
  return bindPut(key, value) && step(put_);
}

void SqliteStore::rollbackIfOpen() {
  if (db_ != nullptr && sqlite3_get_autocommit(db_) == 0) exec("ROLLBACK");
}

bool SqliteStore::commit() {
  // A failed COMMIT can leave the transaction open, and the next begin would then fail, hence the
  // rollback.
  if (step(commit_)) return true;
  exec("ROLLBACK");
  return false;
}

bool SqliteStore::write(const RawPairs& pairs) {
  if (!begin()) return false;
  for (const auto& pair : pairs) {
    // The first failing pair undoes the earlier ones, so the batch is stored whole or not at all.
    if (!putInWrite(pair.first, pair.second)) {
      exec("ROLLBACK");
      return false;
    }
  }
  return commit();
}

bool SqliteStore::multiWrite(BenchConfigs* pairs) {
  if (!begin()) return false;
  const uint64_t count = pairs->count();
  for (uint64_t i = 0; i < count; ++i) {
    if (!putInWrite(pairs->keyAt(i), pairs->valueAt(i))) {
      exec("ROLLBACK");
      return false;
    }
  }
  return commit();
}

bool SqliteStore::multiRead(BenchList* keys, BenchConfigs* out) {
  // One read transaction, as the engine's batch read has one snapshot.
  if (!step(beginRead_)) return false;
  bool ok = true;
  const uint64_t size = keys->size();
  // A missing key ends the loop and fails the call; out keeps the pairs found before it.
  for (uint64_t i = 0; ok && i < size; ++i) {
    const char* key = keys->at(i);
    sqlite3_bind_text(get_, 1, key, -1, SQLITE_STATIC);
    ok = sqlite3_step(get_) == SQLITE_ROW;
    if (ok) {
      out->setValue(key, 0, reinterpret_cast<const char*>(sqlite3_column_text(get_, 0)),
                    sqlite3_column_bytes(get_, 0));
    }
    sqlite3_reset(get_);
  }
  // The commit stands first so that the read transaction ends even when ok is false; swapped, the
  // short circuit would leave it open.
  return step(commit_) && ok;
}

bool SqliteStore::keys(BenchList* out) {
  int rc;
  while ((rc = sqlite3_step(keys_)) == SQLITE_ROW) {
    out->add(reinterpret_cast<const char*>(sqlite3_column_text(keys_, 0)),
             static_cast<size_t>(sqlite3_column_bytes(keys_, 0)));
  }
  sqlite3_reset(keys_);
  // The loop also ends on an error, so only SQLITE_DONE tells that the list is complete.
  return rc == SQLITE_DONE;
}

// VACUUM INTO refuses a target that already holds data, so an earlier copy is removed first.
bool SqliteStore::backup(const std::string& target) {
  ::unlink(target.c_str());
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db_, "VACUUM INTO ?1", -1, &stmt, nullptr) != SQLITE_OK) return false;
  sqlite3_bind_text(stmt, 1, target.c_str(), -1, SQLITE_STATIC);
  const bool ok = sqlite3_step(stmt) == SQLITE_DONE;
  sqlite3_finalize(stmt);
  return ok;
}

// open returns at once when a connection exists, so timing a real start needs a closed store.
bool SqliteStore::initToFirstRead(const std::string& file, const char* key, ConfigBuffer* out) {
  return open(file) && get(key, out);
}

}  // namespace bench
