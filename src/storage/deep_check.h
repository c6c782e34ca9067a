// The deep check: a store's data file judged by the checking helper in a
// child process (util/helper_process.h), never in this one. The helper
// judges the three meta pages itself and runs the engine's own check of
// every page. The library finds it at "<folder of the library>/zebsdk/
// zebsdk-check" (".exe" on Windows), where the package installs it; when it
// is not there the check is "unavailable" and the callers fall back to what
// they did without it (one log line says so).
//
// A whole verdict is recorded beside the folder, "<folder>.checked", keyed
// by the data file's identity, size, modification and change times and its
// last transaction id, so that the processes of a suite started together
// check a file once: the first runs the check under "<folder>.check.lock",
// the others wait for it and find the record. Damage that bypasses the file
// system (a disk's own fault, a write to the device) changes none of those
// and is seen only by the next check that runs.
//
// A process's own touches of the file move its times too (the engine's
// open sets the file's size, a commit writes pages): VerdictCarry holds the
// check lock around such a step and rewrites a record that served the file
// before it for the file after it, so only a change made by something else
// calls for a new check.
#pragma once

#include <cstdint>
#include <string>

#include "util/folder_lock.h"

namespace zebsdk {

struct DeepCheck {
  enum class Result { Whole, Damaged, Unavailable };
  Result result = Result::Unavailable;
  std::string reason;     // why not whole, or why no check could run
  bool recorded = false;  // a verdict recorded for this state served
  bool whole() const { return result == Result::Whole; }
  bool damaged() const { return result == Result::Damaged; }
};

// Where the library looks for the helper, and whether it is there.
std::string checkHelperPath();
bool checkHelperAvailable();
// Replaces that place (the test programs, whose code is not in the library).
void setCheckHelperPath(const std::string& path);

// "<folder without its trailing separators>.checked"; "" for an empty folder.
std::string checkRecordPath(const std::string& folder);

// The longest a check of a data file of bytes may run before it counts as
// hung (then the child is killed and the file is not known whole).
int64_t deepCheckBoundMs(uint64_t bytes);

// Runs the helper on the store in folder now. Read-only; beside any process
// that has the store open. boundMs < 0: deepCheckBoundMs of the data file.
DeepCheck runDeepCheck(const std::string& folder, int64_t boundMs = -1);

// A verdict recorded for the data file in its present state, else one check
// among all processes (the check lock), recorded when whole and the file did
// not change while it ran. txnid: the last transaction id as the caller's
// open environment sees it (0: not known, the file's state alone decides).
DeepCheck deepCheckOnce(const std::string& folder, uint64_t txnid);

// The check lock around one step of this process's own on a data file
// (waiting for it as deepCheckOnce does). When the record served the file
// as it was once the lock was held, follow records the file as the step
// left it.
class VerdictCarry {
 public:
  explicit VerdictCarry(const std::string& folder);
  VerdictCarry(const VerdictCarry&) = delete;
  VerdictCarry& operator=(const VerdictCarry&) = delete;

  // The lock is held and a record served the file's state at that moment.
  bool serves() const { return serves_; }
  // After the step, the file's last transaction id being txnid: records the
  // file's present state when the step made exactly commits commits (the
  // id then moved by that much; a commit of another process in between
  // moves it further, and the record is left as it was).
  void follow(uint64_t txnid, uint64_t commits);

 private:
  std::string folder_;
  zebutil::FolderLock lock_;
  bool serves_ = false;
  uint64_t txnid_ = 0;  // the record's
  std::string stamp_;   // the record's
};

}  // namespace zebsdk
