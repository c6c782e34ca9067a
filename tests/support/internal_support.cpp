#include "support/internal_support.h"

#include "env/zeb_env.h"
#include "env/zeb_report_holder.h"
#include "manager/zeb_db_manager.h"
#include "storage/deep_check.h"

namespace zebtest {
namespace {

// The internal tests hold the library's code in their own programs, so the
// library's way of finding its checking helper (beside its own file) finds
// nothing: they point it at the helper of this build.
#if defined(ZEBTEST_CHECK_HELPER)
const bool kHelperSet = (zebsdk::setCheckHelperPath(ZEBTEST_CHECK_HELPER), true);
#endif

}  // namespace

HostEnvironment::HostEnvironment(bool withCallbacks)
    : env_(std::make_unique<zebsdk::ZEBEnv>()), report_(std::make_unique<zebsdk::ZEBReportHolder>()) {
  if (withCallbacks) args_.setAllCallbacks();
  env_->installCallbacks(&args_);
  parts_.env = env_.get();
  parts_.report = report_.get();
  zebsdk::setHandlerPartsForTest(&parts_);
}

HostEnvironment::~HostEnvironment() {
  // Runs in the destructor body, so the global pointer is dropped while the members it refers to
  // still exist.
  zebsdk::setHandlerPartsForTest(nullptr);
  zebsdk::ZEBEnv::clearLogFunc();
}

void HostEnvironment::setManager(zebsdk::ZEBDbManager* manager) {
  parts_.manager = manager;
  zebsdk::setHandlerPartsForTest(&parts_);
}

}  // namespace zebtest
