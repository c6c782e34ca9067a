/*
 * Turns a platform call's outcome into a StepResult and renders a StepResult of any kind as one
 * log line.
 */
#include "storage/kmd_write_result.h"

#include <string>

#include "util/zebutil_space.h"

namespace zebsdk {
namespace {

const char* kindName(StepResult::Kind kind) {
  switch (kind) {
    case StepResult::Kind::Ok:
      return "ok";
    case StepResult::Kind::Busy:
      return "busy";
    case StepResult::Kind::Failed:
      return "failed";
    case StepResult::Kind::NoSpace:
      return "no space";
    case StepResult::Kind::NotFound:
      return "not found";
    case StepResult::Kind::Damaged:
      return "damaged";
  }
  return "failed";
}

}  // namespace

StepResult StepResult::fromSys(const zebutil::SysResult& sys) {
  if (sys) return ok();
  // The code is kept for both kinds, so describe can still print it beside the reason.
  StepResult r =
      zebutil::isNoSpaceError(sys.code()) ? noSpace(sys.code()) : StepResult(Kind::Failed, sys.code());
  r.reason_ = sys.describe();
  return r;
}

std::string StepResult::describe() const {
  std::string text = kindName(kind_);
  // A zero code or an empty reason drops its part: Failed with code 0 and reason "not two folders"
  // gives "failed: not two folders".
  if (code_ != 0) text += " (code " + std::to_string(code_) + ")";
  if (!reason_.empty()) text += ": " + reason_;
  return text;
}

}  // namespace zebsdk
