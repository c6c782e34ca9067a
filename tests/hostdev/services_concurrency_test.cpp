// The SDK calls the host's services from its own threads at any time, also
// while the host installs another set: every call reaches exactly one
// complete set, and a replaced set lives until the calls using it return.
#include <gtest/gtest.h>
#include <zebsdk/client.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace {

using zebsdk::client::HostServices;

TEST(ServicesConcurrencyTest, CallsDuringReplacementEachReachOneLiveSet) {
  ConfigValue fn = zebsdk::client::ServiceArgs().getValue(ZEBSDK_LOG_FUNC_KEY);
  auto log = reinterpret_cast<ZebLogFunc>(fn.payload.pointerValue);
  ConfigValue getFn = zebsdk::client::ServiceArgs().getValue(ZEBSDK_SETTING_GET_FUNC_KEY);
  auto get = reinterpret_cast<ZebSettingGetFunc>(getFn.payload.pointerValue);

  std::atomic<long> calls{0};
  std::atomic<bool> stop{false};
  // Each set owns a token that a call checks is still alive.
  auto makeServices = [&calls]() {
    auto token = std::make_shared<std::atomic<int>>(1);
    // Every call must reach a set: no line is held back as a repeat.
    return HostServices()
        .collapseRepeats(false)
        .onLog([&calls, token](std::string_view, int32_t, std::string_view) {
          EXPECT_EQ(token->load(), 1);
          calls.fetch_add(1, std::memory_order_relaxed);
        })
        .onSettingGet([&calls, token](std::string_view) -> std::optional<std::string> {
          EXPECT_EQ(token->load(), 1);
          calls.fetch_add(1, std::memory_order_relaxed);
          return "3";
        });
  };
  zebsdk::client::installServices(makeServices());

  constexpr int kThreads = 4;
  constexpr int kCallsPerThread = 2000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      const ConfigValue def = ConfigValue::makeInt32(0);
      for (int i = 0; i < kCallsPerThread; ++i) {
        log("T::op", i, "m");
        ConfigValue v = get("zebsdklog", def);
        EXPECT_STREQ(v.text(), "3");
      }
    });
  }
  std::thread installer([&] {
    while (!stop.load()) zebsdk::client::installServices(makeServices());
  });
  for (auto& t : threads) t.join();
  stop.store(true);
  installer.join();
  zebsdk::client::clearServices();
  EXPECT_EQ(calls.load(), 2L * kThreads * kCallsPerThread);
}

}  // namespace
