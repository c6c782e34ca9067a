// Threads meeting on one database: the registry, the writer rule, buffered
// writes from several threads, the read cache's readers and writers.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "storage/kmd_read_cache.h"
#include "storage_test_util.h"

namespace zebtest {
namespace {

using zebsdk::WriteResult;

class KMdConcurrencyTest : public StorageTest {
 protected:
  KMdConcurrencyTest() { open(); }
};

// A one-shot gate threads wait on.
class Gate {
 public:
  void open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    cv_.notify_all();
  }
  void wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait(lock, [this] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool open_ = false;
};

TEST_F(KMdConcurrencyTest, ThreadsMissingTheSameNameShareOneObject) {
  constexpr int kThreads = 8;
  std::vector<std::shared_ptr<zebsdk::KMdDbSubDatabase>> got(kThreads);
  Gate start;
  std::vector<std::thread> threads;
  for (size_t i = 0; i < got.size(); ++i) {
    threads.emplace_back([&, i] {
      start.wait();
      got[i] = db_->getSubDb("shared");
    });
  }
  start.open();
  for (auto& t : threads) t.join();
  for (const auto& p : got) EXPECT_EQ(p, got[0]);
  EXPECT_EQ(db_->getSubDb("shared"), got[0]);
}

TEST_F(KMdConcurrencyTest, AWriterElsewhereMakesImmediateWritesBusy) {
  Gate held, done;
  std::thread holder([&] {
    auto txn = env()->createReadWriteTxn();
    EXPECT_TRUE(txn->openTable("t", MDBX_CREATE));
    held.open();
    done.wait();
    EXPECT_TRUE(txn->commit());
  });
  held.wait();
  EXPECT_EQ(db_->setValueNow("t", "k", "v").kind(), WriteResult::Kind::Busy);
  Configs pairs{{"a", "1"}};
  EXPECT_FALSE(db_->multiWrite("t", &pairs, true));
  EXPECT_EQ(db_->getSubDb("t")->multiWrite(env(), &pairs, true).kind(), WriteResult::Kind::Busy);
  EXPECT_FALSE(db_->dropSubDb("t"));
  // A buffered write waits for a flush that can get the writer.
  EXPECT_TRUE(db_->setValue("t", "q", "1", false));
  db_->flushAll();
  EXPECT_EQ(db_->getSubDb("t")->pendingCount(), 1u);
  // Reads go on beside the writer.
  EXPECT_EQ(get("t", "q"), std::nullopt);
  done.open();
  holder.join();
  db_->flushAll();
  EXPECT_EQ(get("t", "q"), "1");
  EXPECT_EQ(db_->setValueNow("t", "k", "v").kind(), WriteResult::Kind::Ok);
}

TEST_F(KMdConcurrencyTest, CollidingWritersLoseWithoutWaitingOrDamage) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 50;
  std::atomic<int> succeeded{0};
  std::vector<std::thread> threads;
  Gate start;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      start.wait();
      for (int r = 0; r < kRounds; ++r) {
        const std::string key = std::to_string(t) + "-" + std::to_string(r);
        const WriteResult written = db_->setValueNow("t", key.c_str(), "v");
        if (written.isOk()) {
          ++succeeded;
        } else {
          EXPECT_EQ(written.kind(), WriteResult::Kind::Busy);
        }
        Buffer buffer;
        db_->getValue("t", key.c_str(), buffer.get());
      }
    });
  }
  start.open();
  for (auto& t : threads) t.join();
  StringList keys;
  ASSERT_TRUE(db_->subDbKeys("t", &keys));
  EXPECT_EQ(static_cast<int>(keys.size()), succeeded.load());
  EXPECT_TRUE(env()->noWriteTxn());
}

TEST_F(KMdConcurrencyTest, BufferedWritesFromManyThreadsAllArrive) {
  constexpr int kThreads = 4;
  constexpr int kEach = 200;
  std::vector<std::thread> threads;
  std::atomic<bool> stop{false};
  std::thread flusher([&] {
    while (!stop.load()) db_->flushAll();
  });
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        const std::string key = std::to_string(t) + "-" + std::to_string(i);
        EXPECT_TRUE(db_->setValue("t", key.c_str(), "v", false));
      }
    });
  }
  for (auto& t : threads) t.join();
  stop = true;
  flusher.join();
  db_->flushAll();
  StringList keys;
  ASSERT_TRUE(db_->subDbKeys("t", &keys));
  EXPECT_EQ(keys.size(), static_cast<uint64_t>(kThreads * kEach));
}

#ifndef _WIN32  // openWithoutReadCache is POSIX only
// Without the read cache every read renews its thread's parked read
// transaction: readers racing a writer's commits see values that only grow,
// and never fail.
class KMdParkedReadRaceTest : public StorageTest {
 protected:
  KMdParkedReadRaceTest() { openWithoutReadCache(); }
};

TEST_F(KMdParkedReadRaceTest, RenewedReadsRacingCommitsNeverGoBack) {
  ASSERT_EQ(env()->readCache(), nullptr);
  ASSERT_TRUE(put("t", "k", "0"));
  std::atomic<bool> stop{false};
  std::atomic<int> backwards{0};
  std::atomic<int> failed{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 4; ++r) {
    readers.emplace_back([&, this] {
      long seen = 0;
      while (!stop.load()) {
        const std::optional<std::string> value = get("t", "k");
        if (!value) {
          ++failed;
          continue;
        }
        const long v = std::stol(*value);
        if (v < seen) ++backwards;
        seen = v;
      }
    });
  }
  for (long n = 1; n <= 200; ++n) {
    while (!put("t", "k", std::to_string(n).c_str())) std::this_thread::yield();
  }
  stop.store(true);
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(backwards.load(), 0);
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(get("t", "k"), "200");
}

#endif

}  // namespace
}  // namespace zebtest

// Readers of the read cache write nothing and check what they copied
// afterwards: racing writers that replace entries, fill shards until they
// are emptied and clear the whole cache, a reader is served either nothing
// or exactly the value kept for that key and transaction, never a mix.
TEST(KMdReadCacheRaceTest, ReadersRacingWritersGetWholeValuesOrNothing) {
  zebsdk::KMdReadCache cache;
  constexpr int kKeys = 4;
  // Few keys and long values: every shard the keys use fills and empties
  // over and over while readers read it.
  auto keyOf = [](int k) { return "section/key" + std::to_string(k); };
  auto valueOf = [](int k, uint64_t txnid) {
    return std::string(3000 + static_cast<size_t>(k), static_cast<char>('a' + k % 26)) + ":" +
           std::to_string(k) + ":" + std::to_string(txnid);
  };
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> latest{1};
  std::atomic<int> wrong{0};
  std::atomic<long> served{0};
  std::vector<std::thread> threads;
  for (int w = 0; w < 2; ++w) {
    threads.emplace_back([&, w] {
      for (uint64_t n = 0; !stop.load(std::memory_order_relaxed); ++n) {
        const int k = static_cast<int>((n * 7 + static_cast<uint64_t>(w)) % kKeys);
        const uint64_t txnid = latest.load();
        const std::string key = keyOf(k);
        const std::string value = valueOf(k, txnid);
        cache.store(zebsdk::KMdReadCache::address("t", key.c_str()), txnid, value.data(), value.size());
        if (w == 0 && n % 256 == 255) cache.clear();
        if (w == 1 && n % 8 == 7) latest.fetch_add(1);
      }
    });
  }
  for (int r = 0; r < 4; ++r) {
    threads.emplace_back([&, r] {
      ConfigBuffer out{nullptr, 0};
      for (unsigned i = static_cast<unsigned>(r); !stop.load(std::memory_order_relaxed); ++i) {
        const int k = static_cast<int>(i % kKeys);
        const std::string key = keyOf(k);
        const uint64_t txnid = latest.load() - (i % 2);
        if (!cache.find(zebsdk::KMdReadCache::address("t", key.c_str()), txnid, &out)) continue;
        ++served;
        if (std::string(out.data, static_cast<size_t>(out.length)) != valueOf(k, txnid)) ++wrong;
      }
      std::free(out.data);
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  stop.store(true);
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_GT(served.load(), 0);
  EXPECT_LE(cache.bytes(), zebsdk::KMdReadCache::kMaxBytes);
}
