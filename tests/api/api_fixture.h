// A host session over the exported functions, for the handler's tests:
// the fake host's callbacks, info logging on, and the handler released at
// the end whatever the test left behind.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "api/global_handler.h"
#include "api/zeb_handler.h"
#include "support/host_fakes.h"

namespace zebtest {

class HostSession : public ::testing::Test {
 protected:
  void SetUp() override {
    resetHostFakes();
    // Read once per process at the first info line: set before any call.
    SettingsStore::instance().set("zebsdklog", ConfigValue::makeInt32(1));
    args_.setAllCallbacks();
  }
  void TearDown() override {
    while (zebsdk::globalHandler() != nullptr) deleteZEBHandlerCallback();
  }

  // The global handler, created (one reference) and initialized.
  IConfigHandler* openHandler() {
    IConfigHandler* h = createZEBHandlerCallback();
    EXPECT_NE(h, nullptr);
    if (h != nullptr) {
      EXPECT_TRUE(h->init(&args_));
    }
    return h;
  }
  static zebsdk::ZEBHandler* impl(IConfigHandler* h) { return static_cast<zebsdk::ZEBHandler*>(h); }
  static bool logged(const std::string& tag, const std::string& text) {
    return LogRecorder::instance().contains(tag, text);
  }

  HostArgs args_;
};

}  // namespace zebtest
