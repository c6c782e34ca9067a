// The exports under threads: racing creates and deletes share one handler
// through the creation mutex; racing registrations keep one whole pair.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "api_fixture.h"
#include "env/perf_scope.h"

namespace zebtest {
namespace {

using ExportsThreads = HostSession;

TEST_F(ExportsThreads, RacingCreatesShareOneHandlerAndRacingDeletesDestroyItOnce) {
  constexpr int kThreads = 8;
  std::vector<IConfigHandler*> got(kThreads, nullptr);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < got.size(); ++i)
    threads.emplace_back([&got, i] { got[i] = createZEBHandlerCallback(); });
  for (std::thread& t : threads) t.join();
  ASSERT_NE(got[0], nullptr);
  EXPECT_EQ(std::set<IConfigHandler*>(got.begin(), got.end()).size(), 1u);
  EXPECT_EQ(impl(got[0])->refCount().load(), kThreads);

  regPerfFunc(&perfBegin, &perfEnd);
  threads.clear();
  for (int i = 0; i < kThreads; ++i) threads.emplace_back([] { deleteZEBHandlerCallback(); });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(zebsdk::globalHandler(), nullptr);
  EXPECT_EQ(PerfRecorder::instance().trace(), std::vector<std::string>{"B:deleteZEBHandlerCallback"});
}

// Two complete pairs registered at once: one of them wins whole.
std::atomic<int> gFirstPair{0};
std::atomic<int> gSecondPair{0};
void firstBegin(const char*) {
  ++gFirstPair;
}
void firstEnd(const char*) {
  ++gFirstPair;
}
void secondBegin(const char*) {
  ++gSecondPair;
}
void secondEnd(const char*) {
  ++gSecondPair;
}

TEST_F(ExportsThreads, RacingRegistrationsKeepOneWholePair) {
  std::atomic<bool> go{false};
  std::thread a([&] {
    while (!go.load()) std::this_thread::yield();
    regPerfFunc(&firstBegin, &firstEnd);
  });
  std::thread b([&] {
    while (!go.load()) std::this_thread::yield();
    regPerfFunc(&secondBegin, &secondEnd);
  });
  go = true;
  a.join();
  b.join();
  { zebsdk::PerfScope scope("op"); }
  EXPECT_TRUE((gFirstPair.load() == 2 && gSecondPair.load() == 0) ||
              (gFirstPair.load() == 0 && gSecondPair.load() == 2))
      << gFirstPair.load() << " " << gSecondPair.load();
}

// A host that calls uninit on one thread while eight others read and write
// through the handler: the calls inside finish, every call after the
// uninit fails, and the handler serves again after a new init. Ten rounds.
TEST_F(ExportsThreads, UninitUnderEightBusyThreadsFailsOnlyTheLateCalls) {
  IConfigHandler* h = openHandler();
  ASSERT_NE(h, nullptr);
  constexpr int kThreads = 8;
  // Odd while closed: moved on after each uninit returned and before each
  // init begins. A call that began and ended in one odd period must fail.
  std::atomic<uint64_t> period{0};
  std::atomic<bool> stop{false};
  std::atomic<int> lateSuccesses{0};
  std::vector<std::atomic<uint64_t>> rounds(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const std::string key = "k" + std::to_string(t);
      ConfigBuffer out{nullptr, 0};
      for (uint64_t round = 0; !stop.load(); ++round) {
        const uint64_t began = period.load();
        bool ok = false;
        switch (round % 5) {
          case 0:
            ok = h->setValue("s", key.c_str(), std::to_string(round).c_str(), true, 0);
            break;
          case 1:
            ok = h->getValue("s", key.c_str(), &out, 0);
            break;
          case 2:
            ok = h->setValue("s", "buffered", "b", false, 0);
            break;
          case 3:
            // Missing keys: the engine's road every time.
            ok = h->getValue("s", ("missing" + std::to_string(round)).c_str(), &out, 0);
            break;
          default: {
            StringList keys;
            ok = h->subDbKeys("s", &keys, 0);
            break;
          }
        }
        if (ok && began % 2 == 1 && period.load() == began) ++lateSuccesses;
        rounds[static_cast<size_t>(t)].fetch_add(1);
      }
      std::free(out.data);
    });
  }
  auto awaitRounds = [&](uint64_t n) {
    for (auto& r : rounds) {
      const uint64_t start = r.load();
      while (r.load() < start + n) std::this_thread::yield();
    }
  };
  for (int cycle = 0; cycle < 10; ++cycle) {
    awaitRounds(20);
    h->uninit();
    ++period;
    awaitRounds(20);
    EXPECT_FALSE(h->isInit());
    ++period;
    ASSERT_TRUE(h->init(&args_));
  }
  stop.store(true);
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(lateSuccesses.load(), 0);
  EXPECT_TRUE(h->setValue("s", "again", "1", true, 0));
}

}  // namespace
}  // namespace zebtest
