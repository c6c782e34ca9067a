// Threads against the callback map and the report holder (run under TSan).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "env/zeb_report_holder.h"
#include "report/zeb_args_value.h"
#include "support/internal_support.h"

namespace zebsdk {
namespace {

void* fakePointer(uintptr_t n) {
  return reinterpret_cast<void*>(n);
}

// Many threads race to store their own value under the same keys: every key
// ends up with exactly one of them, and every reader sees that one.
TEST(ArgsValueConcurrencyTest, ConcurrentInsertsKeepOneFirstValue) {
  constexpr size_t kThreads = 8;
  constexpr size_t kKeys = 50;
  ZEBArgsValue map;
  std::atomic<bool> go{false};
  std::vector<std::vector<uintptr_t>> seen(kThreads, std::vector<uintptr_t>(kKeys));
  std::vector<std::thread> threads;
  for (size_t t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      for (size_t k = 0; k < kKeys; ++k) {
        const std::string key = "key" + std::to_string(k);
        map.insert(key.c_str(), ConfigValue::makePointer(fakePointer(static_cast<uintptr_t>(t + 1))));
        ConfigValue out;
        if (map.getValue(key.c_str(), out))
          seen[t][k] = reinterpret_cast<uintptr_t>(out.payload.pointerValue);
      }
    });
  }
  go = true;
  for (auto& th : threads) th.join();
  for (size_t k = 0; k < kKeys; ++k) {
    ConfigValue out;
    ASSERT_TRUE(map.getValue(("key" + std::to_string(k)).c_str(), out));
    const auto winner = reinterpret_cast<uintptr_t>(out.payload.pointerValue);
    EXPECT_GE(winner, 1u);
    EXPECT_LE(winner, static_cast<uintptr_t>(kThreads));
    for (size_t t = 0; t < kThreads; ++t) EXPECT_EQ(seen[t][k], winner) << "thread " << t << " key " << k;
  }
}

// Readers that overlap without pause keep a reader-preferring lock held
// forever; the writer-preferring map still lets an insert through. A large
// text makes every lookup hold the shared lock for a while (the copy is made
// under it), so the readers' holds overlap. The deadline only turns a
// starved writer into a failure instead of a hang.
TEST(ArgsValueConcurrencyTest, InsertIsNotStarvedByContinuousReaders) {
  constexpr int kReaders = 6;
  ZEBArgsValue map;
  map.insert("present", ConfigValue::makeString(std::string(1 << 20, 'r').c_str()));
  std::atomic<bool> stop{false};
  std::atomic<int> running{0};
  std::vector<std::thread> readers;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::atomic<bool> starved{false};
  for (int r = 0; r < kReaders; ++r) {
    readers.emplace_back([&] {
      running.fetch_add(1);
      while (!stop.load()) {
        ConfigValue out;
        map.getValue("present", out);
        if (std::chrono::steady_clock::now() > deadline) {
          starved = true;
          break;
        }
      }
    });
  }
  while (running.load() < kReaders) std::this_thread::yield();
  for (int i = 0; i < 20 && !starved.load(); ++i)
    map.insert(("new" + std::to_string(i)).c_str(), ConfigValue::makePointer(fakePointer(2)));
  stop = true;
  for (auto& th : readers) th.join();
  EXPECT_FALSE(starved.load()) << "inserts waited behind readers until the deadline";
  EXPECT_TRUE(map.contains("new19"));
}

// A post never reads a bag that another thread is changing: the host sees
// complete, consistent bags while fields are being written.
TEST(ReportHolderConcurrencyTest, PostsWhileFieldsAreWritten) {
  zebtest::resetHostFakes();
  zebtest::HostEnvironment host;
  constexpr int kRounds = 300;
  std::atomic<bool> go{false};
  std::thread writer([&] {
    while (!go.load()) std::this_thread::yield();
    for (int i = 0; i < kRounds; ++i) {
      ZEBReportHolder::setDbReportValue("is_switch", std::to_string(i % 3));
      ZEBReportHolder::setDbReportValue("field" + std::to_string(i % 20),
                                        std::string(static_cast<size_t>(i % 50 + 1), 'x'));
      ZEBReportHolder::setFactoryReportValue("reset_result", i % 2 ? "2" : "0");
    }
  });
  std::thread poster([&] {
    while (!go.load()) std::this_thread::yield();
    for (int i = 0; i < kRounds / 3; ++i) {
      ZEBReportHolder::postDbReport();
      ZEBReportHolder::postFactoryReport();
    }
  });
  go = true;
  writer.join();
  poster.join();

  auto dbPosts = zebtest::ReportRecorder::instance().posts("zebhub_database_bak");
  auto factoryPosts = zebtest::ReportRecorder::instance().posts("zebhub_factory_config_acquire");
  ASSERT_EQ(dbPosts.size(), static_cast<size_t>(kRounds / 3));
  ASSERT_EQ(factoryPosts.size(), static_cast<size_t>(kRounds / 3));
  for (const auto& post : dbPosts) {
    std::set<std::string> keys;
    for (const auto& f : post.fields) keys.insert(f.first);
    EXPECT_EQ(keys.size(), post.fields.size()) << "a key enumerated twice";
    EXPECT_EQ(post.fields.at(0).first, "once_error_type");
    EXPECT_EQ(post.field("pb"), "1");
  }
  for (const auto& post : factoryPosts) {
    // The rate always matches the "reset_result" the same post carries.
    EXPECT_EQ(post.rate, post.field("reset_result") == "0" ? 100u : 1u);
    EXPECT_EQ(post.field("pb"), std::to_string(post.rate));
  }
}

}  // namespace
}  // namespace zebsdk
