// Concurrent first callers of the once-per-process settings.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "env/zeb_env.h"
#include "support/internal_support.h"

namespace zebsdk {
namespace {

// Races threads into settings that are read once per process. The first test parks the reading
// thread inside a fake host callback, so that the other threads can call while the read is still
// open, then checks that one read served them all. The second starts logging threads while the
// info switch is still unread and checks the recorded lines in total and per thread. The two
// atomics link the callback to the first test's body.
std::atomic<int> cyclesReads{0};
std::atomic<bool> releaseHost{false};

// A slow host: holds the first reader inside the callback until the others
// have had every chance to arrive.
ConfigValue countingSettingGet(const char* key, const ConfigValue& defaultValue) {
  if (std::strcmp(key, "db_backup_cycles") == 0) {
    cyclesReads.fetch_add(1);
    while (!releaseHost.load()) std::this_thread::yield();
    return ConfigValue::makeInt32(7);
  }
  return defaultValue;
}

TEST(SettingsConcurrencyTest, ConcurrentFirstCallersShareOneRead) {
  zebtest::HostEnvironment host(/*withCallbacks=*/false);
  zebtest::HostArgs args;
  args.set(ZEBSDK_SETTING_GET_FUNC_KEY,
           ConfigValue::makePointer(reinterpret_cast<void*>(&countingSettingGet)));
  host.env()->installCallbacks(&args);

  constexpr int kThreads = 8;
  std::atomic<int> started{0};
  std::vector<int32_t> results(kThreads, 0);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < results.size(); ++t) {
    threads.emplace_back([&, t] {
      // Counted before the call, since the reading thread cannot return until the main thread,
      // which waits for this count, releases it.
      started.fetch_add(1);
      results[t] = ZEBEnv::getBackupCycles();
    });
  }
  while (started.load() < kThreads || cyclesReads.load() == 0) std::this_thread::yield();
  // Must come before the joins: the reader spins in the callback until this is set, so joining
  // first would hang.
  releaseHost = true;
  for (auto& th : threads) th.join();
  EXPECT_EQ(cyclesReads.load(), 1);
  for (size_t t = 0; t < results.size(); ++t) EXPECT_EQ(results[t], 7) << "thread " << t;
}

// Loggers on many threads while the switch is first read: each line arrives
// once, whole.
TEST(LoggingConcurrencyTest, ManyThreadsLogWhileTheSwitchIsFirstRead) {
  zebtest::resetHostFakes();
  zebtest::SettingsStore::instance().set("zebsdklog", ConfigValue::makeInt32(1));
  zebtest::HostEnvironment host;
  constexpr int kThreads = 6;
  constexpr int kLines = 50;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) ZEBEnv::logInfo("Test::thread", t, "line %d of %d", i, t);
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(zebtest::LogRecorder::instance().lines().size(), static_cast<size_t>(kThreads * kLines));
  for (int t = 0; t < kThreads; ++t)
    EXPECT_EQ(zebtest::LogRecorder::instance().count("Test::thread", "of " + std::to_string(t)),
              static_cast<size_t>(kLines));
}

}  // namespace
}  // namespace zebsdk
