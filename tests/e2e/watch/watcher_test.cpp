// Watchers over the real shared library: changes made by other processes
// (children re-running this binary on the same private profile) and by this
// one, and the watcher's lifetime rules.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zebsdk/client.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/child.h"

namespace {

using zebsdk::client::Commit;
using zebsdk::client::HostServices;
using zebsdk::client::Store;
using zebsdk::client::WatchCallback;
using zebsdk::client::Watcher;
using zebsdk::client::WatchEvent;
using zebsdk::client::WatchTarget;

using Events = std::vector<WatchEvent>;

constexpr auto kInterval = std::chrono::milliseconds(20);
constexpr auto kDeadline = std::chrono::seconds(30);

// The events a watcher delivered, awaited by count.
class Recorder {
 public:
  WatchCallback callback() {
    return [this](const std::string& subDb, const std::string& key, const std::optional<std::string>& value) {
      std::lock_guard<std::mutex> lock(mutex_);
      events_.push_back({subDb, key, value});
      changed_.notify_all();
    };
  }
  bool awaitCount(size_t n) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kDeadline, [&] { return events_.size() >= n; });
  }
  bool awaitEvent(const WatchEvent& event) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(
        lock, kDeadline, [&] { return std::find(events_.begin(), events_.end(), event) != events_.end(); });
  }
  Events events() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  Events events_;
};

// Lets a few more polls run, so that an event delivered twice or late shows.
// A pushed watcher reads only after a commit: each round commits elsewhere.
void settle(Store& store, const Watcher& watcher) {
  static int round = 0;
  for (int i = 0; i < 3; ++i) {
    const uint64_t before = watcher.polls();
    ASSERT_TRUE(store.set("zz_settle", "round", std::to_string(++round)));
    ASSERT_TRUE(watcher.waitForPolls(before + 1, kDeadline));
  }
}

// A writer in another process: one command per line, answered "ok" or
// "failed". Words: set|queue|batch|txn SUBDB KEY VALUE, rm|unbatch SUBDB
// KEY, drop SUBDB, flush.
ZEBTEST_CHILD(watchWriter) {
  Store store = Store::open(HostServices());
  if (!store || !store.dbPath()) {
    zebtest::tellParent("no store");
    return 1;
  }
  zebtest::tellParent("ready");
  for (std::string line = zebtest::hearParent(); !line.empty(); line = zebtest::hearParent()) {
    std::istringstream in(line);
    std::string op, subDb, key, value;
    in >> op >> subDb >> key >> value;
    bool ok = false;
    if (op == "set") ok = store.set(subDb, key, value);
    if (op == "queue") ok = store.set(subDb, key, value, Commit::Deferred);
    if (op == "rm") ok = store.remove(subDb, key);
    if (op == "drop") ok = store.dropSubDb(subDb);
    if (op == "batch") ok = store.multiWrite(subDb, std::map<std::string, std::string>{{key, value}});
    if (op == "unbatch") ok = store.multiRemove(subDb, std::vector<std::string>{key});
    if (op == "txn") {
      zebsdk::client::WriteTxn txn = store.beginWrite(subDb);
      ok = txn && txn.set(key, value) && txn.commit();
    }
    if (op == "flush") {
      store.flush();
      ok = true;
    }
    zebtest::tellParent(ok ? "ok" : "failed");
  }
  return 0;
}

class WatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    store_ =
        Store::open(HostServices().onLog([this](std::string_view tag, int32_t, std::string_view message) {
          std::lock_guard<std::mutex> lock(logMutex_);
          log_.push_back(std::string(tag) + ": " + std::string(message));
        }));
    ASSERT_TRUE(store_);
    ASSERT_TRUE(store_.dbPath()) << "the store did not open";
  }
  void TearDown() override {
    store_.close();
    zebsdk::client::clearServices();
  }

  Watcher watch(WatchTarget target, Recorder* recorder) {
    Watcher watcher = Watcher::start(store_, std::move(target), recorder->callback(), kInterval);
    EXPECT_TRUE(watcher.waitForPolls(1, kDeadline)) << "no baseline";
    return watcher;
  }
  static zebtest::ChildProcess writer() {
    zebtest::ChildProcess child = zebtest::ChildProcess::start("watchWriter");
    EXPECT_EQ(child.readLine(), "ready");
    return child;
  }
  static void tell(zebtest::ChildProcess& child, const std::string& command) {
    child.writeLine(command);
    EXPECT_EQ(child.readLine(), "ok") << command;
  }
  std::vector<std::string> logLines() {
    std::lock_guard<std::mutex> lock(logMutex_);
    return log_;
  }
  void clearLog() {
    std::lock_guard<std::mutex> lock(logMutex_);
    log_.clear();
  }

  std::mutex logMutex_;
  std::vector<std::string> log_;  // outlives the store (declared first)
  Store store_;
};

TEST_F(WatcherTest, ChangesOfAnotherProcessArriveOnceEachInCommitOrder) {
  ASSERT_TRUE(store_.set("prefs", "a", "1"));
  ASSERT_TRUE(store_.set("other", "x", "1"));
  Recorder recorder;
  Watcher watcher = watch(WatchTarget::subDb("prefs"), &recorder);
  zebtest::ChildProcess child = writer();

  // Each step waits for its event before the next, so none coalesce; the
  // steps without an event would show before the next expected one.
  struct Step {
    const char* command;
    std::optional<WatchEvent> event;
  };
  const Step steps[] = {
      {"set prefs b 1", WatchEvent{"prefs", "b", "1"}},
      {"set prefs b 2", WatchEvent{"prefs", "b", "2"}},
      {"set prefs b 2", std::nullopt},  // the same value again is no change
      {"set other x 2", std::nullopt},  // another sub-database
      {"rm prefs b", WatchEvent{"prefs", "b", std::nullopt}},
      {"rm prefs b", std::nullopt},
      {"drop prefs", WatchEvent{"prefs", "a", std::nullopt}},
      {"set prefs a 5", WatchEvent{"prefs", "a", "5"}},  // made again
  };
  Events expected;
  for (const Step& step : steps) {
    tell(child, step.command);
    if (!step.event) continue;
    expected.push_back(*step.event);
    ASSERT_TRUE(recorder.awaitCount(expected.size())) << step.command;
  }
  settle(store_, watcher);
  EXPECT_EQ(recorder.events(), expected);
}

TEST_F(WatcherTest, AKeyWatcherSeesOnlyItsKeysAlsoInASubDbMadeLater) {
  Recorder recorder;
  Watcher watcher = watch(WatchTarget::keys("later", {"k2", "k1", "k2"}), &recorder);
  zebtest::ChildProcess child = writer();
  tell(child, "set later other 1");
  tell(child, "set later k2 v");
  ASSERT_TRUE(recorder.awaitCount(1));
  tell(child, "set later k1 w");
  ASSERT_TRUE(recorder.awaitCount(2));
  tell(child, "rm later other");
  tell(child, "drop later");
  ASSERT_TRUE(recorder.awaitCount(4));
  settle(store_, watcher);
  EXPECT_EQ(recorder.events(), (Events{{"later", "k2", "v"},
                                       {"later", "k1", "w"},
                                       {"later", "k1", std::nullopt},
                                       {"later", "k2", std::nullopt}}));
}

TEST_F(WatcherTest, AnIdleWatcherLeavesNoLineInTheLog) {
  // The recorder would see a failed read: reading a table that was never
  // made is logged.
  EXPECT_EQ(store_.get("never_made", "k"), std::nullopt);
  ASSERT_FALSE(logLines().empty());
  clearLog();

  ASSERT_TRUE(store_.set("present", "k", "v"));
  Recorder recorder;
  Watcher missingSubDb = watch(WatchTarget::subDb("never_made"), &recorder);
  Watcher missingKeys = watch(WatchTarget::keys("present", {"absent1", "absent2"}), &recorder);
  Watcher wholeSubDb = watch(WatchTarget::subDb("present"), &recorder);
  const auto settleAll = [&] {
    for (const Watcher* w : {&missingSubDb, &missingKeys, &wholeSubDb}) settle(store_, *w);
  };
  settleAll();
  EXPECT_EQ(logLines(), std::vector<std::string>{});

  // Idle again once its sub-database is gone. (The drop itself may meet a
  // poll halfway, between its listing and its read: that one poll may fail
  // and be logged, and the next one sees the drop.)
  ASSERT_TRUE(store_.dropSubDb("present"));
  ASSERT_TRUE(recorder.awaitCount(1));
  settleAll();
  clearLog();
  settleAll();
  EXPECT_EQ(logLines(), std::vector<std::string>{});
  EXPECT_EQ(recorder.events(), (Events{{"present", "k", std::nullopt}}));
}

TEST_F(WatcherTest, BufferedWritesShowOnlyOnceFlushed) {
  Recorder recorder;
  Watcher watcher = watch(WatchTarget::subDb("queued"), &recorder);
  zebtest::ChildProcess child = writer();
  tell(child, "queue queued k v");
  settle(store_, watcher);
  EXPECT_EQ(recorder.events(), Events{});
  tell(child, "flush");
  ASSERT_TRUE(recorder.awaitCount(1));
  settle(store_, watcher);
  EXPECT_EQ(recorder.events(), (Events{{"queued", "k", "v"}}));
}

TEST_F(WatcherTest, ManyChangesBetweenTwoPollsShowAsTheirFinalState) {
  // The first event holds the watcher's thread in its callback until the
  // burst is written, so the whole burst lands between two polls.
  std::mutex mutex;
  std::condition_variable cv;
  bool held = false, released = false;
  Recorder recorder;
  WatchCallback record = recorder.callback();
  Watcher watcher = Watcher::start(
      store_, WatchTarget::subDb("burst"),
      [&](const std::string& s, const std::string& k, const std::optional<std::string>& v) {
        record(s, k, v);
        std::unique_lock<std::mutex> lock(mutex);
        held = true;
        cv.notify_all();
        cv.wait_for(lock, kDeadline, [&] { return released; });
      },
      kInterval);
  ASSERT_TRUE(watcher.waitForPolls(1, kDeadline));
  ASSERT_TRUE(store_.set("burst", "k", "0"));
  {
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(cv.wait_for(lock, kDeadline, [&] { return held; }));
  }
  zebtest::ChildProcess child = writer();
  for (int i = 1; i <= 30; ++i) tell(child, "set burst k " + std::to_string(i));
  tell(child, "set burst transient x");
  tell(child, "rm burst transient");
  tell(child, "set burst u 1");
  {
    std::lock_guard<std::mutex> lock(mutex);
    released = true;
  }
  cv.notify_all();
  ASSERT_TRUE(recorder.awaitCount(3));
  settle(store_, watcher);
  EXPECT_EQ(recorder.events(), (Events{{"burst", "k", "0"}, {"burst", "k", "30"}, {"burst", "u", "1"}}));
}

TEST_F(WatcherTest, ACallbackDestroysItsOwnWatcherStartsOneAndDropsAnother) {
  std::mutex mutex;  // guards the three watchers, used by this thread and the callback's
  std::condition_variable done;
  std::optional<Watcher> self, victim, born;
  std::atomic<int> selfCalls{0};
  Recorder victimEvents, bornEvents;
  {
    std::lock_guard<std::mutex> lock(mutex);
    self = Watcher::start(
        store_, WatchTarget::subDb("s"),
        [&](const std::string&, const std::string&, const std::optional<std::string>&) {
          std::lock_guard<std::mutex> inner(mutex);
          ++selfCalls;
          born = Watcher::start(store_, WatchTarget::subDb("s"), bornEvents.callback(), kInterval);
          victim.reset();
          self.reset();  // its own: must neither join itself nor call back again
          done.notify_all();
        },
        kInterval);
    victim = Watcher::start(store_, WatchTarget::subDb("s"), victimEvents.callback(), kInterval);
    ASSERT_TRUE(self->waitForPolls(1, kDeadline));
    ASSERT_TRUE(victim->waitForPolls(1, kDeadline));
  }
  // Two keys in one commit: the second event of the same poll must not come.
  ASSERT_TRUE(store_.multiWrite("s", std::map<std::string, std::string>{{"a", "1"}, {"b", "1"}}));
  {
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(done.wait_for(lock, kDeadline, [&] { return !self && !victim && born; }));
    ASSERT_TRUE(*born);
    ASSERT_TRUE(born->waitForPolls(1, kDeadline));
  }
  ASSERT_TRUE(store_.set("s", "c", "1"));
  ASSERT_TRUE(bornEvents.awaitCount(1));
  EXPECT_EQ(bornEvents.events(), (Events{{"s", "c", "1"}}));
  EXPECT_EQ(selfCalls.load(), 1);
  std::lock_guard<std::mutex> lock(mutex);
  born.reset();
}

// The performance callback runs inside the SDK's operation on the calling
// thread: holding it there holds a poll between two of its reads.
struct PollGate {
  std::mutex mutex;
  std::condition_variable cv;
  bool armed = false, held = false, released = false;
};
PollGate gGate;

void perfBegin(const char* scope) {
  if (std::string(scope) != "ZEBHandler::subDbKeys") return;
  std::unique_lock<std::mutex> lock(gGate.mutex);
  if (!gGate.armed) return;
  gGate.armed = false;
  gGate.held = true;
  gGate.cv.notify_all();
  gGate.cv.wait_for(lock, kDeadline, [] { return gGate.released; });
}
void perfEnd(const char*) {}

TEST_F(WatcherTest, AWatcherDestroyedWhileAPollRunsNeverCallsBackAfterwards) {
  ASSERT_TRUE(store_.set("p", "k", "old"));
  std::atomic<bool> inside{false};
  std::atomic<int> calls{0};
  std::optional<Watcher> watcher = Watcher::start(
      store_, WatchTarget::subDb("p"),
      [&](const std::string&, const std::string&, const std::optional<std::string>&) {
        inside = true;
        ++calls;
        std::this_thread::yield();
        inside = false;
      },
      kInterval);
  ASSERT_TRUE(watcher->waitForPolls(1, kDeadline));
  regPerfFunc(&perfBegin, &perfEnd);
  {
    // Armed first: a pushed watcher reads only once, right after the commit.
    std::lock_guard<std::mutex> lock(gGate.mutex);
    gGate.armed = true;
  }
  ASSERT_TRUE(store_.set("p", "k", "new"));
  {
    std::unique_lock<std::mutex> lock(gGate.mutex);
    ASSERT_TRUE(gGate.cv.wait_for(lock, kDeadline, [] { return gGate.held; }));
  }
  // The poll is inside subDbKeys; the destructor runs meanwhile on another
  // thread, then the poll is let go.
  std::promise<void> started;
  std::future<void> destroyed = std::async(std::launch::async, [&] {
    started.set_value();
    watcher.reset();
  });
  started.get_future().wait();
  {
    std::lock_guard<std::mutex> lock(gGate.mutex);
    gGate.released = true;
  }
  gGate.cv.notify_all();
  ASSERT_EQ(destroyed.wait_for(kDeadline), std::future_status::ready);
  destroyed.get();
  EXPECT_FALSE(inside.load());
  const int seen = calls.load();
  EXPECT_LE(seen, 1);  // the change was reported once, or not at all if the stop came first
  ASSERT_TRUE(store_.set("p", "k", "newer"));
  // Another watcher's polls mark time: the destroyed one would have seen this.
  Recorder recorder;
  Watcher later = watch(WatchTarget::subDb("p"), &recorder);
  ASSERT_TRUE(store_.set("p", "k", "newest"));
  ASSERT_TRUE(recorder.awaitCount(1));
  EXPECT_EQ(calls.load(), seen);
  regPerfFunc(nullptr, nullptr);
}

// With an interval far beyond the test's deadline only a pushed commit can
// bring the change: the writer is another process, and the watcher's thread
// reads nothing while no commit comes.
TEST_F(WatcherTest, CommitsOfAnotherProcessArePushedAndAnIdleWatcherDoesNotRead) {
  constexpr auto kHour = std::chrono::milliseconds(3600 * 1000);
  Recorder recorder;
  Watcher watcher = Watcher::start(store_, WatchTarget::subDb("pushed"), recorder.callback(), kHour);
  ASSERT_TRUE(watcher.waitForPolls(1, kDeadline));
  EXPECT_TRUE(watcher.pushed());
  const std::string signal = *store_.dbPath() + ".notify";

  zebtest::ChildProcess child = writer();
  tell(child, "set pushed a 1");
  ASSERT_TRUE(recorder.awaitCount(1));
  struct stat st {};
  ASSERT_EQ(lstat(signal.c_str(), &st), 0) << "the commit left no notification file beside the folder";
  EXPECT_TRUE(S_ISREG(st.st_mode));
#if !defined(_WIN32)  // Windows has no mode bits: the profile's ACL keeps it private
  EXPECT_EQ(st.st_mode & 0777, 0600u);
#endif

  // Idle: no commit, no read (a polling watcher at 20 ms would read ~25 times).
  // The read that delivered the event counts itself after its callbacks.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const uint64_t idle = watcher.polls();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(watcher.polls(), idle);

  // Close commits may merge into their final state; the last one always shows.
  for (const char* command : {"set pushed a 2", "drop pushed"}) tell(child, command);
  const auto deadline = std::chrono::steady_clock::now() + kDeadline;
  while (!(recorder.events().back() == WatchEvent{"pushed", "a", std::nullopt}) &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(recorder.events().front(), (WatchEvent{"pushed", "a", "1"}));
  EXPECT_EQ(recorder.events().back(), (WatchEvent{"pushed", "a", std::nullopt}));
}

// Every kind of commit signals: each change arrives with the polling
// interval far beyond the deadline.
TEST_F(WatcherTest, EveryKindOfCommitIsPushed) {
  Recorder recorder;
  Watcher watcher =
      Watcher::start(store_, WatchTarget::subDb("kinds"), recorder.callback(), std::chrono::hours(1));
  ASSERT_TRUE(watcher.waitForPolls(1, kDeadline));
  ASSERT_TRUE(watcher.pushed());
  zebtest::ChildProcess child = writer();
  const struct {
    std::vector<std::string> commands;
    WatchEvent event;
  } cases[] = {
      {{"set kinds k immediate"}, {"kinds", "k", "immediate"}},
      {{"queue kinds k deferred", "flush"}, {"kinds", "k", "deferred"}},
      {{"batch kinds k batch"}, {"kinds", "k", "batch"}},
      {{"txn kinds k txn"}, {"kinds", "k", "txn"}},
      {{"rm kinds k"}, {"kinds", "k", std::nullopt}},
      {{"set kinds j 1"}, {"kinds", "j", "1"}},
      {{"unbatch kinds j"}, {"kinds", "j", std::nullopt}},
      {{"set kinds d 1"}, {"kinds", "d", "1"}},
      {{"drop kinds"}, {"kinds", "d", std::nullopt}},
  };
  size_t count = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.commands.back());
    for (const std::string& command : c.commands) tell(child, command);
    ASSERT_TRUE(recorder.awaitCount(++count));
    EXPECT_EQ(recorder.events().back(), c.event);
  }
}

// Something unusable planted at the notification file's name: the watcher
// says so once and polls; the writer's commits still succeed and write
// nothing through the plant.
TEST_F(WatcherTest, AnUnusableNotificationFileFallsBackToPollingAndIsNeverWrittenThrough) {
  const std::string signal = *store_.dbPath() + ".notify";
  const std::string target = *store_.dbPath() + ".elsewhere";
  const struct Plant {
    const char* name;
    bool (*make)(const std::string& at, const std::string& target);
  } plants[] = {
      {"directory",
       [](const std::string& at, const std::string&) { return std::filesystem::create_directory(at); }},
      {"link to a file",
       [](const std::string& at, const std::string& to) {
         std::ofstream(to) << "untouched";
         std::error_code e;
         std::filesystem::create_symlink(to, at, e);
         return !e;
       }},
      {"dangling link",
       [](const std::string& at, const std::string& to) {
         std::remove(to.c_str());
         std::error_code e;
         std::filesystem::create_symlink(to, at, e);
         return !e;
       }},
  };
  for (const Plant& plant : plants) {
    SCOPED_TRACE(plant.name);
    std::error_code ignored;
    std::filesystem::remove(signal, ignored);
    ASSERT_TRUE(plant.make(signal, target));
    clearLog();
    Recorder recorder;
    Watcher watcher = watch(WatchTarget::subDb("planted"), &recorder);
    EXPECT_FALSE(watcher.pushed());
    zebtest::ChildProcess child = writer();
    tell(child, std::string("set planted k ") + plant.name[0]);
    ASSERT_TRUE(recorder.awaitCount(1));
    EXPECT_EQ(recorder.events(), (Events{{"planted", "k", std::string(1, plant.name[0])}}));
    int notices = 0;
    for (const std::string& line : logLines())
      notices += line.find("change notification unavailable") != std::string::npos;
    EXPECT_EQ(notices, 1);
    std::ifstream kept(target);
    std::string text;
    std::getline(kept, text);
    if (std::string(plant.name) == "link to a file") {
      EXPECT_EQ(text, "untouched");
    }
    if (std::string(plant.name) == "dangling link") {
      EXPECT_FALSE(kept.is_open()) << "created through a link";
    }
  }
  std::error_code ignored;
  std::filesystem::remove(signal, ignored);
  std::remove(target.c_str());
}

// Waits on the commits of the database folder args[0] without opening the
// store (as a watcher's thread sleeps): "waiting" once set up, then
// "signalled" or "timed out".
ZEBTEST_CHILD(awaitCommit) {
  zebsdk::client::ChangeWait wait(args.at(0));
  zebtest::tellParent(wait.pushed() ? "waiting" : "not pushed");
  const bool signalled = wait.wait(std::chrono::seconds(30)) == zebsdk::client::WaitEnd::Signalled;
  zebtest::tellParent(signalled ? "signalled" : "timed out");
  return 0;
}

// The wait itself across processes, where two processes cannot hold one
// store (Wine) as well as where they can: a commit here wakes a waiter
// there.
TEST_F(WatcherTest, ACommitWakesAWaiterInAnotherProcess) {
  zebtest::ChildProcess child = zebtest::ChildProcess::start("awaitCommit", {*store_.dbPath()});
  ASSERT_EQ(child.readLine(), "waiting");
  ASSERT_TRUE(store_.set("waited", "k", "v"));
  EXPECT_EQ(child.readLine(), "signalled");
  EXPECT_EQ(child.wait(), 0);
}

// With an interval far beyond the deadline only a pushed commit brings the
// change, also one of this process; where the notification file's name is
// taken by a folder, the watcher says so once and polls.
TEST_F(WatcherTest, CommitsOfThisProcessArePushedAndAFolderAtTheFilesNameFallsBackToPolling) {
  {
    Recorder recorder;
    Watcher watcher =
        Watcher::start(store_, WatchTarget::subDb("here"), recorder.callback(), std::chrono::hours(1));
    ASSERT_TRUE(watcher.waitForPolls(1, kDeadline));
    ASSERT_TRUE(watcher.pushed());
    ASSERT_TRUE(store_.set("here", "k", "1"));
    ASSERT_TRUE(recorder.awaitCount(1));
    ASSERT_TRUE(store_.remove("here", "k"));
    ASSERT_TRUE(recorder.awaitCount(2));
    EXPECT_EQ(recorder.events(), (Events{{"here", "k", "1"}, {"here", "k", std::nullopt}}));
  }
  const std::string signal = *store_.dbPath() + ".notify";
  std::error_code ignored;
  std::filesystem::remove(signal, ignored);
  ASSERT_TRUE(std::filesystem::create_directory(signal));
  clearLog();
  Recorder recorder;
  Watcher watcher = watch(WatchTarget::subDb("here"), &recorder);
  EXPECT_FALSE(watcher.pushed());
  ASSERT_TRUE(store_.set("here", "k", "2"));
  ASSERT_TRUE(recorder.awaitCount(1));
  EXPECT_EQ(recorder.events(), (Events{{"here", "k", "2"}}));
  int notices = 0;
  for (const std::string& line : logLines())
    notices += line.find("change notification unavailable at " + signal) != std::string::npos;
  EXPECT_EQ(notices, 1);
  EXPECT_TRUE(std::filesystem::is_directory(signal));
  std::filesystem::remove(signal, ignored);
}

TEST_F(WatcherTest, ATypedWatcherHandsDecodedValuesAndTheFallbackWhenRemovedOrUndecodable) {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<int> seen;
  Watcher watcher = Watcher::start<int>(
      store_, "typed", "size", -1,
      [&](int value) {
        std::lock_guard<std::mutex> lock(mutex);
        seen.push_back(value);
        cv.notify_all();
      },
      kInterval);
  ASSERT_TRUE(watcher.waitForPolls(1, kDeadline));
  zebtest::ChildProcess child = writer();
  for (const char* command :
       {"set typed size 12", "set typed size big", "set typed size 14", "rm typed size"}) {
    const size_t before = [&] {
      std::lock_guard<std::mutex> lock(mutex);
      return seen.size();
    }();
    tell(child, command);
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(cv.wait_for(lock, kDeadline, [&] { return seen.size() > before; })) << command;
  }
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_EQ(seen, (std::vector<int>{12, -1, 14, -1}));
}

// Without a fallback of its own, a typed watcher falls back to the default
// its store declared for the key (T{} where none was).
TEST_F(WatcherTest, ATypedWatcherWithoutAFallbackHandsTheDeclaredDefault) {
  ASSERT_TRUE(store_.setDefaults("typed", {{"size", "12"}}));
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<int> sizes, others;
  const auto recordInto = [&](std::vector<int>* into) {
    return [&mutex, &cv, into](int value) {
      std::lock_guard<std::mutex> lock(mutex);
      into->push_back(value);
      cv.notify_all();
    };
  };
  Watcher size = Watcher::start<int>(store_, "typed", "size", recordInto(&sizes), kInterval);
  Watcher other = Watcher::start<int>(store_, "typed", "undeclared", recordInto(&others), kInterval);
  ASSERT_TRUE(size.waitForPolls(1, kDeadline));
  ASSERT_TRUE(other.waitForPolls(1, kDeadline));
  for (const auto& [key, value] : std::vector<std::pair<std::string, std::optional<std::string>>>{
           {"size", "14"}, {"size", std::nullopt}, {"undeclared", "3"}, {"undeclared", std::nullopt}}) {
    const size_t before = [&] {
      std::lock_guard<std::mutex> lock(mutex);
      return sizes.size() + others.size();
    }();
    ASSERT_TRUE(value ? store_.set("typed", key, *value) : store_.reset("typed", key));
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(cv.wait_for(lock, kDeadline, [&] { return sizes.size() + others.size() > before; })) << key;
  }
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_EQ(sizes, (std::vector<int>{14, 12}));
  EXPECT_EQ(others, (std::vector<int>{3, 0}));
}

// Leaving out own writes: this process's set, batch, removal and drop are
// not reported to that watcher, another process's are; a watcher with the
// default options reports both.
TEST_F(WatcherTest, AWatcherCanLeaveOutItsOwnProcesssChanges) {
  Recorder others, everyone;
  zebsdk::client::WatchOptions options;
  options.interval = kInterval;
  options.ownWrites = false;
  Watcher foreignOnly = Watcher::start(store_, WatchTarget::subDb("own"), others.callback(), options);
  Watcher all = watch(WatchTarget::subDb("own"), &everyone);
  ASSERT_TRUE(foreignOnly.waitForPolls(1, kDeadline));
  zebtest::ChildProcess child = writer();

  ASSERT_TRUE(store_.set("own", "mine", "1"));
  tell(child, "set own theirs 1");
  ASSERT_TRUE(store_.multiWrite("own", std::map<std::string, std::string>{{"batch", "1"}}));
  ASSERT_TRUE(store_.remove("own", "mine"));
  tell(child, "set own mine 2");  // the same key, now written by the other process
  ASSERT_TRUE(others.awaitCount(2));
  // Close commits may merge for the default watcher; these two cannot.
  ASSERT_TRUE(everyone.awaitEvent({"own", "batch", "1"}));
  ASSERT_TRUE(store_.dropSubDb("own"));
  ASSERT_TRUE(everyone.awaitEvent({"own", "batch", std::nullopt}));
  settle(store_, foreignOnly);
  // One read may find both (then in key order).
  Events foreign = others.events();
  std::sort(foreign.begin(), foreign.end(),
            [](const WatchEvent& a, const WatchEvent& b) { return a.key < b.key; });
  EXPECT_EQ(foreign, (Events{{"own", "mine", "2"}, {"own", "theirs", "1"}}));
}

}  // namespace
