// The factory-configuration read under threads: the reset reported from a
// host thread while reads go on, and first callers racing for the one-time
// verification.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "factory_fixture.h"

namespace zebtest {
namespace {

TEST_F(FactoryConfig, ResetReportedFromAnotherThreadOpensReads) {
  Verifier verifier(false);
  Resetter resetter(ResetMode::kNeverCallBack);
  handler_->setFactoryConfigVerifier(&verifier);
  handler_->setFactoryConfigResetter(&resetter);

  // Readers keep asking while the host's own thread reports the reset.
  std::atomic<bool> stop{false};
  std::vector<std::thread> readers;
  for (int i = 0; i < 3; ++i) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        Buffer b;
        int32_t state = 0;
        const bool ok = handler_->getFactoryConfig(kSub, kKey, b.get(), &state, 0);
        EXPECT_TRUE(state == 1 || state == 2);
        EXPECT_EQ(ok, state == 1);
      }
    });
  }
  while (resetter.saved.load() == nullptr) std::this_thread::yield();
  std::thread host([&] { resetter.saved.load()(true); });
  host.join();
  stop = true;
  for (std::thread& t : readers) t.join();

  EXPECT_EQ(verifier.calls.load(), 1);
  const Outcome after = get();
  EXPECT_TRUE(after.result);
  EXPECT_EQ(after.state, 1);
  EXPECT_EQ(reportValue("reset_result"), "2");
  const int resets = resetter.calls.load();
  EXPECT_EQ(get().state, 1);
  EXPECT_EQ(resetter.calls.load(), resets) << "no reset after success";
}

TEST_F(FactoryConfig, ConcurrentFirstCallersShareOneVerification) {
  Verifier verifier(true);
  handler_->setFactoryConfigVerifier(&verifier);
  std::vector<std::thread> callers;
  std::atomic<int> served{0};
  for (int i = 0; i < 4; ++i) {
    callers.emplace_back([&] {
      if (get().state == 1) ++served;
    });
  }
  for (std::thread& t : callers) t.join();
  EXPECT_EQ(verifier.calls.load(), 1);
  EXPECT_EQ(served.load(), 4);
  EXPECT_EQ(ReportRecorder::instance().posts("zebhub_factory_config_acquire").size(), 1u);
}

}  // namespace
}  // namespace zebtest
