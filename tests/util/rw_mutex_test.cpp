// RwMutex: shared readers, exclusive writers, and a waiting writer turns new
// readers away.
#include <atomic>
#include <chrono>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "util/rw_mutex.h"

namespace {

// Polls a condition that another thread brings about (no fixed sleeps).
template <typename Pred>
bool eventually(Pred pred) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

TEST(RwMutexTest, WaitingWriterTurnsNewReadersAway) {
  zebutil::RwMutex m;
  std::mutex orderLock;
  std::vector<std::string> order;
  auto record = [&](const char* who) {
    std::lock_guard<std::mutex> l(orderLock);
    order.push_back(who);
  };

  m.lock_shared();
  std::thread writer([&] {
    std::unique_lock<zebutil::RwMutex> l(m);
    record("writer");
  });
  // A new reader gets in until the writer waits, then no more.
  std::atomic<bool> turnedAway{false};
  std::thread probe([&] {
    turnedAway = eventually([&] {
      if (!m.try_lock_shared()) return true;
      m.unlock_shared();
      return false;
    });
  });
  probe.join();
  // EXPECT, not ASSERT: returning here would leave the lock held and the
  // writer's thread unjoined.
  EXPECT_TRUE(turnedAway) << "readers kept getting in past a waiting writer";

  std::thread reader([&] {
    std::shared_lock<zebutil::RwMutex> l(m);
    record("reader");
  });
  {
    std::lock_guard<std::mutex> l(orderLock);
    EXPECT_TRUE(order.empty());
  }
  m.unlock_shared();
  writer.join();
  reader.join();
  EXPECT_EQ(order, (std::vector<std::string>{"writer", "reader"}));
}

TEST(RwMutexTest, ReadersShareWritersExclude) {
  zebutil::RwMutex m;
  m.lock_shared();
  std::thread([&] {
    if (m.try_lock_shared()) {
      m.unlock_shared();
    } else {
      ADD_FAILURE() << "a second reader was turned away";
    }
    EXPECT_FALSE(m.try_lock());
  }).join();
  m.unlock_shared();

  m.lock();
  std::thread([&] {
    EXPECT_FALSE(m.try_lock_shared());
    EXPECT_FALSE(m.try_lock());
  }).join();
  m.unlock();
  if (m.try_lock()) {
    m.unlock();
  } else {
    ADD_FAILURE() << "a free lock turned a writer away";
  }
}

TEST(RwMutexTest, ReadersNeverSeeAHalfDoneWrite) {
  zebutil::RwMutex m;
  long a = 0, b = 0;  // a == b whenever the lock is free
  std::atomic<bool> torn{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        std::unique_lock<zebutil::RwMutex> l(m);
        ++a;
        ++b;
      }
    });
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        std::shared_lock<zebutil::RwMutex> l(m);
        if (a != b) torn = true;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_FALSE(torn);
  EXPECT_EQ(a, 4 * 2000);
  EXPECT_EQ(b, 4 * 2000);
}

}  // namespace
