// Threads of one process inside the store while another thread ends what
// they use: a sub-database dropped under its readers, the store closed under
// readers and writers. Each call succeeds or fails cleanly; nothing reads
// freed memory (the sanitizer builds run these).
#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "storage_test_util.h"

namespace zebtest {
namespace {

using zebsdk::WriteResult;

// Threads that run body(thread, round) in rounds until stop is set, counting
// the rounds each has done.
class Workers {
 public:
  template <typename Body>
  Workers(int count, Body body) : rounds_(static_cast<size_t>(count)) {
    for (int t = 0; t < count; ++t) {
      threads_.emplace_back([this, t, body] {
        for (uint64_t round = 0; !stop_.load(std::memory_order_relaxed); ++round) {
          body(t, round);
          rounds_[static_cast<size_t>(t)].fetch_add(1, std::memory_order_relaxed);
        }
      });
    }
  }
  ~Workers() { join(); }
  // Returns once every thread did at least n more rounds.
  void awaitRounds(uint64_t n) {
    std::vector<uint64_t> start;
    for (auto& r : rounds_) start.push_back(r.load());
    for (size_t t = 0; t < rounds_.size(); ++t) {
      while (rounds_[t].load() < start[t] + n) std::this_thread::yield();
    }
  }
  void join() {
    stop_.store(true);
    for (auto& t : threads_) {
      if (t.joinable()) t.join();
    }
  }

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::atomic<uint64_t>> rounds_;
  std::vector<std::thread> threads_;
};

// With and without the read cache: the cache answers repeated reads without
// the engine, so only the engine's road meets the table's handle every time.
class KMdDropRaceTest : public StorageTest, public ::testing::WithParamInterface<bool> {};

TEST_P(KMdDropRaceTest, ADropUnderItsReadersOnOtherThreadsEndsCleanlyForEveryone) {
  if (GetParam()) {
    open();
  } else {
    openWithoutReadCache();
  }
  db_->setWriteOk(true);
  ASSERT_TRUE(put("steady", "k", "s"));
  std::atomic<int> wrong{0}, steadyMissing{0};
  Workers readers(6, [&](int t, uint64_t round) {
    const char* table = (round + static_cast<uint64_t>(t)) % 3 == 0 ? "steady" : "victim";
    const std::optional<std::string> got = get(table, "k");
    if (table[0] == 's' && got != "s") ++steadyMissing;
    if (table[0] == 'v' && got.has_value() && *got != "v") ++wrong;
    if (round % 16 == 0) {
      StringList keys;
      db_->subDbKeys("victim", &keys);
    }
  });
  // A listing may flush the sub-database's queue, which takes the process's
  // writer for a moment: a write that meets it is busy and tried again.
  auto retried = [](auto step) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!step()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return true;
  };
  auto write = [&] { return retried([&] { return db_->setValueNow("victim", "k", "v").isOk(); }); };
  auto drop = [&] { return retried([&] { return db_->dropSubDb("victim"); }); };
  int dropped = 0;
  for (int i = 0; i < 300; ++i) {
    ASSERT_TRUE(write()) << logs().dump();
    readers.awaitRounds(1);
    if (drop()) ++dropped;
  }
  readers.join();
  EXPECT_EQ(dropped, 300) << logs().dump();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(steadyMissing.load(), 0);
  EXPECT_EQ(get("victim", "k"), std::nullopt);
  EXPECT_EQ(get("steady", "k"), "s");
}

INSTANTIATE_TEST_SUITE_P(ReadCache, KMdDropRaceTest, ::testing::Bool(),
                         [](const auto& param) { return param.param ? "On" : "Off"; });

class KMdCloseRaceTest : public StorageTest {};

// Eight threads read, write (at once and buffered), remove and list while
// the store closes: calls before the close do what they say, calls after it
// fail, and every write acknowledged at once is in the store afterwards.
TEST_F(KMdCloseRaceTest, ACloseUnderEightBusyThreadsFailsOnlyTheLateCalls) {
  open();
  db_->setWriteOk(true);
  constexpr int kThreads = 8;
  std::atomic<bool> closed{false};
  std::atomic<int> lateSuccesses{0};
  constexpr uint64_t kNone = UINT64_MAX;
  std::vector<std::atomic<uint64_t>> acknowledged(kThreads);
  for (auto& a : acknowledged) a.store(kNone);
  Workers busy(kThreads, [&](int t, uint64_t round) {
    const std::string table = "t" + std::to_string(t % 3);
    const std::string key = "k" + std::to_string(t);
    const bool after = closed.load();
    bool ok = false;
    switch (round % 5) {
      case 0: {
        const std::string value = std::to_string(round);
        ok = db_->setValue(table.c_str(), key.c_str(), value.c_str(), true);
        if (ok) acknowledged[static_cast<size_t>(t)].store(round);
        break;
      }
      case 1:
        ok = get(table.c_str(), key.c_str()).has_value();
        break;
      case 2:
        ok = db_->setValue(table.c_str(), "buffered", "b", false);
        break;
      case 3: {
        StringList keys;
        ok = db_->subDbKeys(table.c_str(), &keys);
        break;
      }
      default:
        ok = db_->remove(table.c_str(), "gone", true) && db_->isValid();
        break;
    }
    if (after && ok) ++lateSuccesses;
  });
  busy.awaitRounds(50);
  db_->closeDb();
  closed.store(true);
  busy.awaitRounds(50);
  busy.join();
  EXPECT_EQ(lateSuccesses.load(), 0);
  open();
  for (int t = 0; t < kThreads; ++t) {
    const std::string table = "t" + std::to_string(t % 3);
    const std::string key = "k" + std::to_string(t);
    const uint64_t last = acknowledged[static_cast<size_t>(t)].load();
    EXPECT_EQ(get(table.c_str(), key.c_str()),
              last == kNone ? std::nullopt : std::optional<std::string>(std::to_string(last)))
        << t;
  }
}

}  // namespace
}  // namespace zebtest
