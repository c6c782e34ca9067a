// The raw-engine contender: the same work written directly against libmdbx,
// on an environment opened with the SDK's flags and geometry so that
// durability matches. Two patterns:
//  - per operation, as the SDK does it: a transaction per operation, the
//    table opened by name inside it, the same copies into host memory;
//  - the engine's best: a read transaction kept and reset/renewed per
//    operation, the table handle opened once and kept.
#pragma once

#include <mdbx.h>
#include <zebsdk/host_types.h>

#include <string>
#include <utility>
#include <vector>

#include "host_containers.h"
#include "workload.h"

namespace bench {

// A read transaction of one thread, reset between operations (the engine's
// best read pattern). Lives inside one benchmark function on one thread.
class RawReader {
 public:
  explicit RawReader(MDBX_env* env);
  ~RawReader();
  RawReader(const RawReader&) = delete;
  RawReader& operator=(const RawReader&) = delete;

  MDBX_txn* renew() { return txn_ != nullptr && mdbx_txn_renew(txn_) == MDBX_SUCCESS ? txn_ : nullptr; }
  void reset() { mdbx_txn_reset(txn_); }

 private:
  MDBX_txn* txn_ = nullptr;
};

using RawPairs = std::vector<std::pair<const char*, const char*>>;

class RawStore {
 public:
  RawStore() = default;
  ~RawStore() { close(); }
  RawStore(const RawStore&) = delete;
  RawStore& operator=(const RawStore&) = delete;

  bool open(const std::string& folder);
  void close();
  bool load(const Workload& data);
  MDBX_env* env() const { return env_; }
  const std::string& folder() const { return folder_; }

  // Per-operation pattern.
  bool getPerOp(const char* key, ConfigBuffer* out);
  bool putPerOp(const char* key, const char* value);
  bool writePerOp(const RawPairs& pairs);
  bool multiWritePerOp(BenchConfigs* pairs);
  bool multiReadPerOp(BenchList* keys, BenchConfigs* out);
  bool keysPerOp(BenchList* out);
  // The SDK's backup: a durable test write, then the compacting copy.
  bool backupPerOp(const std::string& target);
  // Open an existing environment, make one durable commit (the SDK's start
  // makes its test write), read one key, leave it open.
  bool initToFirstReadPerOp(const char* key, ConfigBuffer* out);

  // Best pattern (kept table handle; reads through a RawReader).
  bool getBest(RawReader& reader, const char* key, ConfigBuffer* out);
  bool putBest(const char* key, const char* value);
  bool writeBest(const RawPairs& pairs);
  bool multiWriteBest(BenchConfigs* pairs);
  bool multiReadBest(RawReader& reader, BenchList* keys, BenchConfigs* out);
  bool keysBest(RawReader& reader, MDBX_cursor* cursor, BenchList* out);
  bool backupBest(const std::string& target);

  // One put inside a write transaction that the caller opened with begin.
  bool beginWrite();
  bool putInWrite(const char* key, const char* value);
  bool commitWrite();
  // Ends a write transaction still open without storing it.
  void abortWrite();

  MDBX_dbi dbi() const { return dbi_; }
  // The engine's text for the last failure of a write or open.
  const char* lastError() const { return mdbx_strerror(lastRc_); }

 private:
  bool openEnv();
  bool ok(int rc) {
    if (rc != MDBX_SUCCESS) lastRc_ = rc;
    return rc == MDBX_SUCCESS;
  }
  // The SDK's test write, into its own table beside the data.
  bool testWrite();

  std::string folder_;
  MDBX_env* env_ = nullptr;
  MDBX_dbi dbi_ = 0;
  MDBX_txn* writeTxn_ = nullptr;
  int lastRc_ = MDBX_SUCCESS;
};

// Copies a value into the buffer exactly as the SDK's getValue does.
bool copyOut(const MDBX_val& value, ConfigBuffer* out);

}  // namespace bench
