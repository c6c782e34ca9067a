// Support for tests that link the SDK's internals.
#pragma once

#include <memory>

#include "env/current_parts.h"
#include "support/host_fakes.h"

namespace zebsdk {
class ZEBEnv;
class ZEBReportHolder;
class ZEBDbManager;
}  // namespace zebsdk

namespace zebtest {

// Puts an environment with the fake host's callbacks (and a report holder)
// in place of the global handler's parts, without building a handler or
// opening any database, so settings, logging and reports work for the
// subsystem under test. A test may add a manager of its own with
// setManager. Restores the global handler when it goes.
class HostEnvironment {
 public:
  explicit HostEnvironment(bool withCallbacks = true);
  ~HostEnvironment();
  HostEnvironment(const HostEnvironment&) = delete;
  HostEnvironment& operator=(const HostEnvironment&) = delete;

  HostArgs& args() { return args_; }
  zebsdk::ZEBEnv* env() { return env_.get(); }
  zebsdk::ZEBReportHolder* report() { return report_.get(); }
  // The manager the subsystems reach (not owned); null by default.
  void setManager(zebsdk::ZEBDbManager* manager);

 private:
  HostArgs args_;
  std::unique_ptr<zebsdk::ZEBEnv> env_;
  std::unique_ptr<zebsdk::ZEBReportHolder> report_;
  zebsdk::HandlerParts parts_;
};

}  // namespace zebtest
