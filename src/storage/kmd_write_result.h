// WriteResult: what a write step of the storage layer did, returned to the
// caller that decides what comes next (wait for a busy writer, report a full
// store, give up). The interface slots answer only true or false; the steps
// below them answer this.
#pragma once

#include <cstdint>

namespace zebsdk {

class [[nodiscard]] WriteResult {
 public:
  // Busy: another writer held the transaction ("Duplicate transaction" in
  // this process, the engine's busy code from another). NoSpace: the disk
  // (or the user's share of it, or the file size limit) has no room for the
  // store's next growth, which waiting for space may cure. Failed: any other
  // failure.
  enum class Kind : int32_t { Ok = 0, Busy = 1, Failed = 2, NoSpace = 3 };

  static WriteResult ok() { return WriteResult(Kind::Ok, 0); }
  static WriteResult busy(int code = 0) { return WriteResult(Kind::Busy, code); }
  static WriteResult failed(int code = 0) { return WriteResult(Kind::Failed, code); }
  // Failed in a transaction that filled the map while it could still grow:
  // the next transaction grows it first, so the same write may run once more.
  static WriteResult failedMapCanGrow(int code) { return WriteResult(Kind::Failed, code, true); }
  static WriteResult noSpace(int code) { return WriteResult(Kind::NoSpace, code); }

  Kind kind() const { return kind_; }
  bool isOk() const { return kind_ == Kind::Ok; }
  // The engine's (or the system's) code of the failure; 0 when nothing
  // below gave one (a refusal of this layer, "Duplicate transaction").
  int code() const { return code_; }
  bool mapCanGrow() const { return mapCanGrow_; }

 private:
  WriteResult(Kind kind, int code, bool mapCanGrow = false)
      : kind_(kind), code_(code), mapCanGrow_(mapCanGrow) {}

  Kind kind_;
  int code_;
  bool mapCanGrow_;
};

}  // namespace zebsdk
