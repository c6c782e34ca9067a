#include "support/internal_support.h"

#include "api/zeb_handler.h"

namespace zebtest {

HostEnvironment::HostEnvironment(bool withCallbacks) {
  if (withCallbacks) args_.setAllCallbacks();
  createZEBHandlerCallback();
  zebsdk::globalHandler()->installForTest(&args_);
}

HostEnvironment::~HostEnvironment() { deleteZEBHandlerCallback(); }

}  // namespace zebtest
