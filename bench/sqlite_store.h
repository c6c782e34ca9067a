// The SQLite contender: one table of text keys and values in WAL mode,
// prepared statements throughout, synchronous FULL so that every commit is
// as durable as the engine's. The page cache holds the whole store, as a
// host tuning SQLite for a configuration store would set it.
#pragma once

#include <sqlite3.h>
#include <zebsdk/host_types.h>

#include <string>

#include "host_containers.h"
#include "raw_store.h"
#include "workload.h"

namespace bench {

class SqliteStore {
 public:
  SqliteStore() = default;
  ~SqliteStore() { close(); }
  SqliteStore(const SqliteStore&) = delete;
  SqliteStore& operator=(const SqliteStore&) = delete;

  bool open(const std::string& file);
  void close();
  bool isOpen() const { return db_ != nullptr; }
  bool load(const Workload& data);
  const std::string& error() const { return error_; }

  bool get(const char* key, ConfigBuffer* out);
  // Autocommit: one durable transaction.
  bool put(const char* key, const char* value);
  bool write(const RawPairs& pairs);
  bool multiWrite(BenchConfigs* pairs);
  bool multiRead(BenchList* keys, BenchConfigs* out);
  bool keys(BenchList* out);
  // A compacted copy of the store (VACUUM INTO).
  bool backup(const std::string& target);
  // Open, read one key (the connection stays open).
  bool initToFirstRead(const std::string& file, const char* key, ConfigBuffer* out);

  // One insert inside a transaction that begin opened.
  bool begin();
  bool putInWrite(const char* key, const char* value);
  bool commit();
  // Rolls back a transaction still open (nothing when none is).
  void rollbackIfOpen();

 private:
  bool exec(const char* sql);
  bool prepare(const char* sql, sqlite3_stmt** stmt);
  bool step(sqlite3_stmt* stmt);
  bool bindPut(const char* key, const char* value);

  sqlite3* db_ = nullptr;
  sqlite3_stmt* get_ = nullptr;
  sqlite3_stmt* put_ = nullptr;
  sqlite3_stmt* keys_ = nullptr;
  sqlite3_stmt* beginWrite_ = nullptr;
  sqlite3_stmt* beginRead_ = nullptr;
  sqlite3_stmt* commit_ = nullptr;
  std::string error_;
};

}  // namespace bench
