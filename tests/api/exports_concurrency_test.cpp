// The exports under threads: racing creates and deletes share one handler
// through the creation mutex; racing registrations keep one whole pair.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <utility>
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

// Eight threads calling through the handler until stopped: round r of
// thread t is call(t, r, "k<t>", out). A call is late when it succeeded
// although it began in a period closed() names and the period had not moved
// on when it returned.
class BusyCallers {
 public:
  static constexpr int kThreads = 8;
  using Call = std::function<bool(int thread, uint64_t round, const std::string& key, ConfigBuffer* out)>;

  BusyCallers(Call call, std::function<bool(uint64_t)> closed)
      : call_(std::move(call)), closed_(std::move(closed)), rounds_(kThreads) {
    for (int t = 0; t < kThreads; ++t) threads_.emplace_back([this, t] { run(t); });
  }
  ~BusyCallers() { stop(); }
  BusyCallers(const BusyCallers&) = delete;
  BusyCallers& operator=(const BusyCallers&) = delete;

  // Until every thread did n more rounds.
  void awaitRounds(uint64_t n) {
    for (auto& r : rounds_) {
      const uint64_t start = r.load();
      while (r.load() < start + n) std::this_thread::yield();
    }
  }
  // Stops and joins the threads; gives the number of late successes.
  int stop() {
    stop_.store(true);
    for (std::thread& t : threads_)
      if (t.joinable()) t.join();
    return late_.load();
  }

  std::atomic<uint64_t> period{0};

 private:
  void run(int t) {
    const std::string key = "k" + std::to_string(t);
    ConfigBuffer out{nullptr, 0};
    for (uint64_t round = 0; !stop_.load(); ++round) {
      const uint64_t began = period.load();
      const bool ok = call_(t, round, key, &out);
      if (ok && closed_(began) && period.load() == began) ++late_;
      rounds_[static_cast<size_t>(t)].fetch_add(1);
    }
    std::free(out.data);
  }

  Call call_;
  std::function<bool(uint64_t)> closed_;
  std::atomic<bool> stop_{false};
  std::atomic<int> late_{0};
  std::vector<std::atomic<uint64_t>> rounds_;
  std::vector<std::thread> threads_;
};

// A host that calls uninit on one thread while eight others read and write
// through the handler: the calls inside finish, every call after the
// uninit fails, and the handler serves again after a new init. Ten rounds.
TEST_F(ExportsThreads, UninitUnderEightBusyThreadsFailsOnlyTheLateCalls) {
  IConfigHandler* h = openHandler();
  ASSERT_NE(h, nullptr);
  // Odd while closed: moved on after each uninit returned and before each
  // init begins. A call that began and ended in one odd period must fail.
  BusyCallers callers(
      [h](int, uint64_t round, const std::string& key, ConfigBuffer* out) {
        switch (round % 5) {
          case 0:
            return h->setValue("s", key.c_str(), std::to_string(round).c_str(), true, 0);
          case 1:
            return h->getValue("s", key.c_str(), out, 0);
          case 2:
            return h->setValue("s", "buffered", "b", false, 0);
          case 3:
            // Missing keys: the engine's road every time.
            return h->getValue("s", ("missing" + std::to_string(round)).c_str(), out, 0);
          default: {
            StringList keys;
            return h->subDbKeys("s", &keys, 0);
          }
        }
      },
      [](uint64_t period) { return period % 2 == 1; });
  for (int cycle = 0; cycle < 10; ++cycle) {
    callers.awaitRounds(20);
    h->uninit();
    ++callers.period;
    callers.awaitRounds(20);
    EXPECT_FALSE(h->isInit());
    ++callers.period;
    ASSERT_TRUE(h->init(&args_));
  }
  EXPECT_EQ(callers.stop(), 0);
  EXPECT_TRUE(h->setValue("s", "again", "1", true, 0));
}

// A host that gives back its last handler on one thread while eight others
// still call through the pointer they hold: the late calls fail, none of
// them reaches freed memory, and (second case) a handler created again
// serves the same pointer, with every acknowledged immediate write stored.
struct LastReleaseCase {
  const char* name;
  bool recreate;
};
void PrintTo(const LastReleaseCase& c, std::ostream* os) {
  *os << c.name;
}

class LastReleaseUnderBusyThreads : public HostSession,
                                    public ::testing::WithParamInterface<LastReleaseCase> {};

TEST_P(LastReleaseUnderBusyThreads, LateCallsFailAndAcknowledgedWritesStay) {
  IConfigHandler* h = openHandler();
  ASSERT_NE(h, nullptr);
  constexpr int kThreads = BusyCallers::kThreads;
  // The last value each thread's immediate write was acknowledged with.
  std::vector<std::atomic<int64_t>> acknowledged(kThreads);
  for (auto& a : acknowledged) a.store(-1);
  // Period 1 from the return of the release until the new handler is
  // created: a call that began and ended in it was too late.
  BusyCallers callers(
      [h, &acknowledged](int t, uint64_t round, const std::string& key, ConfigBuffer* out) {
        switch (round % 4) {
          case 0: {
            const bool ok = h->setValue("s", key.c_str(), std::to_string(round).c_str(), true, 0);
            if (ok) acknowledged[static_cast<size_t>(t)].store(static_cast<int64_t>(round));
            return ok;
          }
          case 1:
            return h->getValue("s", key.c_str(), out, 0);
          case 2: {
            StringList keys;
            return h->subDbKeys("s", &keys, 0);
          }
          default:
            return h->isInit() && h->getDbName(0) != nullptr;
        }
      },
      [](uint64_t period) { return period == 1; });
  callers.awaitRounds(40);
  deleteZEBHandlerCallback();
  EXPECT_EQ(zebsdk::globalHandler(), nullptr);
  callers.period.store(1);
  callers.awaitRounds(40);
  if (GetParam().recreate) {
    callers.period.store(2);
    IConfigHandler* again = createZEBHandlerCallback();
    EXPECT_EQ(again, h) << "the handler the host held is the one served again";
    ASSERT_NE(again, nullptr);
    ASSERT_TRUE(again->init(&args_));
    callers.awaitRounds(40);
  }
  EXPECT_EQ(callers.stop(), 0);
  if (!GetParam().recreate) {
    callers.period.store(2);
    IConfigHandler* again = createZEBHandlerCallback();
    ASSERT_NE(again, nullptr);
    ASSERT_TRUE(again->init(&args_));
  }
  IConfigHandler* now = createZEBHandlerCallback();
  ASSERT_NE(now, nullptr);
  for (int t = 0; t < kThreads; ++t) {
    const int64_t last = acknowledged[static_cast<size_t>(t)].load();
    if (last < 0) continue;
    ConfigBuffer value{nullptr, 0};
    ASSERT_TRUE(now->getValue("s", ("k" + std::to_string(t)).c_str(), &value, 0)) << t;
    // Writes acknowledged after the new init may be later than the one
    // recorded; never earlier.
    EXPECT_GE(std::stoll(std::string(value.data, static_cast<size_t>(value.length))), last) << t;
    std::free(value.data);
  }
  deleteZEBHandlerCallback();
}

INSTANTIATE_TEST_SUITE_P(ExportsThreads, LastReleaseUnderBusyThreads,
                         ::testing::Values(LastReleaseCase{"Release", false},
                                           LastReleaseCase{"ReleaseThenCreate", true}),
                         [](const ::testing::TestParamInfo<LastReleaseCase>& p) { return p.param.name; });

}  // namespace
}  // namespace zebtest
