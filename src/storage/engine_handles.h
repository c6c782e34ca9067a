// Engine handles that end themselves, for code that drives the engine
// directly on a file of its own (the backup copy and its read-back, the
// checking helper's salvage): header only and engine only, so the helper,
// which links none of the library, compiles the same classes.
#pragma once

#include <mdbx.h>

namespace zebsdk {

// An engine environment that closes itself.
class EngineEnv {
 public:
  EngineEnv() = default;
  ~EngineEnv() { close(); }
  EngineEnv(const EngineEnv&) = delete;
  EngineEnv& operator=(const EngineEnv&) = delete;
  int create() { return mdbx_env_create(&env_); }
  MDBX_env* get() const { return env_; }
  int close() {
    if (env_ == nullptr) return MDBX_SUCCESS;
    const int rc = mdbx_env_close_ex(env_, false);
    env_ = nullptr;
    return rc;
  }

 private:
  MDBX_env* env_ = nullptr;
};

// A transaction that aborts unless committed.
class EngineTxn {
 public:
  EngineTxn() = default;
  ~EngineTxn() { abort(); }
  EngineTxn(const EngineTxn&) = delete;
  EngineTxn& operator=(const EngineTxn&) = delete;
  MDBX_txn** out() { return &txn_; }
  MDBX_txn* get() const { return txn_; }
  int commit() {
    MDBX_txn* txn = txn_;
    txn_ = nullptr;
    return mdbx_txn_commit(txn);
  }
  void abort() {
    if (txn_ != nullptr) mdbx_txn_abort(txn_);
    txn_ = nullptr;
  }

 private:
  MDBX_txn* txn_ = nullptr;
};

}  // namespace zebsdk
