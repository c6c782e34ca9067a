// StepResult: what one step of the storage or recovery layers did, returned
// to the caller that decides what comes next (wait for a busy writer, report
// a full store, restore a damaged one, try the next backup, give up). The
// interface slots answer only true or false; the steps below them answer
// this. One type for writes (WriteResult), reads (ReadResult) and the steps
// of a recovery, so that a reason travels the same way through all of them
// and is turned into a log line in one place (describe).
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "util/sys_result.h"

namespace zebsdk {

class [[nodiscard]] StepResult {
 public:
  // Busy: another writer held the transaction ("Duplicate transaction" in
  // this process, the engine's busy code from another). NoSpace: the disk
  // (or the user's share of it, or the file size limit) has no room for the
  // store's next growth, which waiting for space may cure. Failed: any other
  // failure. NotFound: a read found no such key or sub-database. Damaged:
  // the engine found the file damaged (a recovery's business, not the
  // caller's).
  enum class Kind : int32_t { Ok = 0, Busy = 1, Failed = 2, NoSpace = 3, NotFound = 4, Damaged = 5 };

  static StepResult ok() { return StepResult(Kind::Ok, 0); }
  static StepResult busy(int code = 0) { return StepResult(Kind::Busy, code); }
  static StepResult failed(int code = 0) { return StepResult(Kind::Failed, code); }
  // Failed in a transaction that filled the map while it could still grow:
  // the next transaction grows it first, so the same write may run once more.
  static StepResult failedMapCanGrow(int code) { return StepResult(Kind::Failed, code, true); }
  static StepResult noSpace(int code) { return StepResult(Kind::NoSpace, code); }
  static StepResult notFound(int code) { return StepResult(Kind::NotFound, code); }
  static StepResult damaged(int code) { return StepResult(Kind::Damaged, code); }
  // A step that failed for a reason with no code of its own.
  static StepResult failedBecause(std::string reason) {
    StepResult r(Kind::Failed, 0);
    r.reason_ = std::move(reason);
    return r;
  }
  // A platform call's failure as a step's: NoSpace for a full disk (or
  // quota, or size limit), Failed otherwise; its line becomes the reason.
  static StepResult fromSys(const zebutil::SysResult& sys);

  Kind kind() const { return kind_; }
  bool isOk() const { return kind_ == Kind::Ok; }
  explicit operator bool() const { return isOk(); }
  // The engine's (or the system's) code of the failure; 0 when nothing
  // below gave one (a refusal of this layer, "Duplicate transaction").
  int code() const { return code_; }
  bool mapCanGrow() const { return mapCanGrow_; }
  // What failed, in words, outermost step first ("the test write: ...");
  // "" when only the kind and code are known.
  const std::string& reason() const { return reason_; }

  // The same failure, with the step it happened in put in front of its
  // reason ("reopen", "the test write"); a success stays one.
  StepResult in(const std::string& step) && {
    if (!isOk()) reason_ = reason_.empty() ? step : step + ": " + reason_;
    return std::move(*this);
  }

  // One line for the log: "busy (code -30778): the test write", "failed:
  // rename /a -> /b: Input/output error (errno 5)", "ok".
  std::string describe() const;

 private:
  StepResult(Kind kind, int code, bool mapCanGrow = false)
      : kind_(kind), code_(code), mapCanGrow_(mapCanGrow) {}

  Kind kind_;
  int code_;
  bool mapCanGrow_;
  std::string reason_;
};

// The result of a write step (the name the write paths have always used).
using WriteResult = StepResult;
// The result of a read step.
using ReadResult = StepResult;

}  // namespace zebsdk
