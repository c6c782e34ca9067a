// The exports under threads: racing creates and deletes share one handler
// through the creation mutex; racing registrations keep one whole pair.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "api_fixture.h"
#include "env/perf_scope.h"

namespace zebtest {
namespace {

using ExportsThreads = HostSession;

// Each create adds one reference to the same handler and each delete drops one, so eight creates
// need all eight deletes before the global pointer is null again.
TEST_F(ExportsThreads, RacingCreatesShareOneHandlerAndRacingDeletesDestroyItOnce) {
  constexpr int kThreads = 8;
  std::vector<IConfigHandler*> got(kThreads, nullptr);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < got.size(); ++i)
    threads.emplace_back([&got, i] { got[i] = createZEBHandlerCallback(); });
  // Each thread wrote its own element of a vector that is not resized, so no lock is needed; the
  // join makes the writes visible here.
  for (std::thread& t : threads) t.join();
  ASSERT_NE(got[0], nullptr);
  EXPECT_EQ(std::set<IConfigHandler*>(got.begin(), got.end()).size(), 1u);
  EXPECT_EQ(impl(got[0])->refCount().load(), kThreads);

  regPerfFunc(&perfBegin, &perfEnd);
  threads.clear();
  for (int i = 0; i < kThreads; ++i) threads.emplace_back([] { deleteZEBHandlerCallback(); });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(zebsdk::globalHandler(), nullptr);
  // The trace is compared whole: eight deletes leave a single begin entry and no end entry, so a
  // second destruction would fail here.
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
  // Both threads spin on this flag, so the two registrations start close together.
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
  // One scope calls begin and end once each, so the winning pair counts 2 and the other 0. A begin
  // from one pair with an end from the other would give 1 and 1.
  EXPECT_TRUE((gFirstPair.load() == 2 && gSecondPair.load() == 0) ||
              (gFirstPair.load() == 0 && gSecondPair.load() == 2))
      << gFirstPair.load() << " " << gSecondPair.load();
}

}  // namespace
}  // namespace zebtest
