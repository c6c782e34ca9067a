// The use gate under threads: an exclusive section waits for the threads
// inside and holds back the ones that come, a thread inside already goes on
// (so the section's wait ends), a closed gate refuses at once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "util/use_gate.h"

namespace {

using namespace std::chrono_literals;
using zebutil::ExclusiveUse;
using zebutil::UseGate;
using zebutil::UseScope;

TEST(UseGateTest, AnExclusiveSectionWaitsForTheThreadInsideAndHoldsBackNewOnes) {
  UseGate gate;
  std::atomic<bool> inside{false}, release{false}, laterEntered{false};
  std::thread holder([&] {
    UseScope scope(gate);
    ASSERT_TRUE(scope);
    inside = true;
    while (!release) std::this_thread::yield();
  });
  while (!inside) std::this_thread::yield();
  // Not while the other thread is inside.
  EXPECT_FALSE(gate.lockExclusive(50ms));
  std::thread later;
  std::atomic<bool> held{false};
  std::thread exclusive([&] {
    ExclusiveUse alone(&gate, 10s);
    held = static_cast<bool>(alone);
    if (!held) return;
    later = std::thread([&] {
      UseScope scope(gate);
      laterEntered = static_cast<bool>(scope);
    });
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(laterEntered.load());  // held back by the section
    UseScope own(gate);                 // the holder itself may enter
    EXPECT_TRUE(own);
  });
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(held.load());
  release = true;
  holder.join();
  exclusive.join();
  EXPECT_TRUE(held.load());
  later.join();
  EXPECT_TRUE(laterEntered.load());
}

TEST(UseGateTest, AThreadInsideEntersAgainWhileASectionWaitsForIt) {
  UseGate gate;
  std::atomic<bool> inside{false}, waiting{false}, nested{false};
  std::thread reader([&] {
    UseScope outer(gate);
    inside = true;
    while (!waiting) std::this_thread::yield();
    std::this_thread::sleep_for(20ms);
    UseScope inner(gate);  // a callback calling back into the store
    nested = static_cast<bool>(inner);
  });
  while (!inside) std::this_thread::yield();
  std::thread exclusive([&] {
    waiting = true;
    ExclusiveUse alone(&gate, 10s);
    EXPECT_TRUE(alone);
  });
  reader.join();
  exclusive.join();
  EXPECT_TRUE(nested.load());
}

TEST(UseGateTest, AClosedGateRefusesAndACloseWaitsForTheThreadsInside) {
  UseGate gate(false);
  EXPECT_FALSE(UseScope(gate));
  gate.reopen();
  std::atomic<bool> inside{false}, release{false};
  std::thread holder([&] {
    UseScope scope(gate);
    inside = true;
    while (!release) std::this_thread::yield();
  });
  while (!inside) std::this_thread::yield();
  EXPECT_FALSE(gate.close(30ms));  // still inside
  EXPECT_TRUE(gate.isClosed());
  std::thread late([&] { EXPECT_FALSE(UseScope(gate)); });
  late.join();
  EXPECT_FALSE(gate.lockExclusive(10ms));
  release = true;
  holder.join();
  EXPECT_TRUE(gate.close(1s));
  // The closing thread's own entries do not hold its close.
  gate.reopen();
  UseScope own(gate);
  EXPECT_TRUE(gate.close(1s));
}

TEST(UseGateTest, ManyThreadsBeyondTheSlotsEnterAndLeave) {
  UseGate gate;
  std::atomic<int> entered{0};
  std::vector<std::thread> threads;
  std::atomic<bool> go{false};
  for (size_t i = 0; i < UseGate::kSlots + 16; ++i) {
    threads.emplace_back([&] {
      while (!go) std::this_thread::yield();
      for (int round = 0; round < 50; ++round) {
        UseScope scope(gate);
        if (scope) ++entered;
      }
    });
  }
  go = true;
  for (auto& t : threads) t.join();
  EXPECT_EQ(entered.load(), static_cast<int>((UseGate::kSlots + 16) * 50));
  EXPECT_TRUE(gate.close(1s));  // every entry left
}

}  // namespace
