// Support for tests that link the SDK's internals.
#pragma once

#include "support/host_fakes.h"

namespace zebtest {

// Creates the process-wide handler and installs the fake host's callbacks in
// its environment without opening any database (init's callback step only),
// so settings, logging and reports work for the subsystem under test.
// Releases the handler when it goes.
class HostEnvironment {
 public:
  explicit HostEnvironment(bool withCallbacks = true);
  ~HostEnvironment();
  HostEnvironment(const HostEnvironment&) = delete;
  HostEnvironment& operator=(const HostEnvironment&) = delete;
  HostArgs& args() { return args_; }

 private:
  HostArgs args_;
};

}  // namespace zebtest
