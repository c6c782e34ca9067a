// What a host is told through the client layer: a backup's outcome, a close
// refused inside a callback, refused input naming the key, the limit and
// the sub-database, the kind of program the SDK decided, busy retries and
// repeated lines collapsed to a count.
#include <gtest/gtest.h>
#include <zebsdk/client.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/child.h"

namespace {

namespace zc = zebsdk::client;
using zc::ErrorKind;
using zc::Store;
using zebtest::ChildProcess;

// The backup, close and repeat tests rely on reads of "absent" and "polled-but-never-set" failing
// in this sub-database, so nothing may store those keys. One expected log text below spells the
// name out and has to change with it.
constexpr const char kSub[] = "host_told";

// Every line the host's log callback heard.
struct Heard {
  // Guards lines, which the log callback appends to and the tests read.
  std::mutex mutex;
  std::vector<std::string> lines;
  // Returns a copy and leaves the lines in place, so several counts can look at the same
  // recording. Tests that need a fresh start clear lines themselves.
  std::vector<std::string> take() {
    std::lock_guard<std::mutex> lock(mutex);
    return lines;
  }
  // Counts lines that contain the text, not occurrences within a line. It must not lock the mutex
  // itself: take() does, and a std::mutex cannot be locked twice by one thread.
  size_t count(const std::string& text) {
    size_t n = 0;
    for (const std::string& l : take())
      if (l.find(text) != std::string::npos) ++n;
    return n;
  }
};

// Allocated once and never deleted, so a log line that arrives during static destruction still
// finds a live object.
Heard& heard() {
  static Heard* const h = new Heard();
  return *h;
}

// Joins tag and message with one space, the form the expected texts below are matched against. The
// views are copied into a string before they are kept, and the lambda captures nothing, so it can
// outlive the test that installed it.
zc::HostServices recording(bool collapse = true) {
  zc::HostServices services;
  services.collapseRepeats(collapse).onLog([](std::string_view tag, int32_t, std::string_view message) {
    std::lock_guard<std::mutex> lock(heard().mutex);
    heard().lines.push_back(std::string(tag) + " " + std::string(message));
  });
  return services;
}

// Holds the write transaction until the parent sends a line. "holding" is sent only once the
// transaction has begun, so a parent that has read it knows the writer is taken. Exit codes 2 and
// 3 tell a failed open from a failed begin.
ZEBTEST_CHILD(toldHoldWriter) {
  Store store = Store::open(zc::HostServices());
  if (!store) return 2;
  zc::WriteTxn txn = store.beginWrite("host_told_hold");
  if (!txn) return 3;
  zebtest::tellParent("holding");
  zebtest::hearParent();
  return 0;
}

// --- Backups and the last close -----------------------------------------------

TEST(HostTold, BackupNowSaysWhatHappened) {
  Store store = Store::open(recording());
  ASSERT_TRUE(store) << store.openError().message();
  ASSERT_TRUE(store.set(kSub, "k", "v"));
  EXPECT_EQ(store.backupNow(), zc::BackupResult::Done) << Store::lastError().message();
  EXPECT_FALSE(Store::lastError());

  // Inside a callback: refused, and lastError says so.
  std::optional<zc::BackupResult> inside;
  zc::Error insideError;
  zc::HostServices services = recording();
  services.onLog([&](std::string_view, int32_t, std::string_view) {
    // Once an outcome is recorded, later log lines pass through without another backup.
    if (inside) return;
    inside = store.backupNow();
    insideError = Store::lastError();
  });
  zc::installServices(services);
  EXPECT_FALSE(store.get(kSub, "absent"));  // an error line calls the log callback
  ASSERT_TRUE(inside.has_value());
  EXPECT_EQ(*inside, zc::BackupResult::Refused);
  EXPECT_EQ(insideError.kind, ErrorKind::Refused) << insideError.message();
  // The lambda being replaced refers to locals declared after store. Those are destroyed before
  // store is, so a line logged while store closes must not reach it.
  zc::installServices(recording());

  // A Store that holds nothing fails, as not open.
  Store none;
  EXPECT_EQ(none.backupNow(), zc::BackupResult::Failed);
  EXPECT_EQ(Store::lastError().kind, ErrorKind::NotOpen);
}

TEST(HostTold, TheLastCloseInsideACallbackKeepsTheHoldAndALaterCloseReleases) {
  Store store = Store::open(recording());
  ASSERT_TRUE(store);
  ASSERT_TRUE(store.set(kSub, "other", "v"));  // a missing key of a sub-database that exists logs
  std::optional<bool> closed;
  zc::Error why;
  zc::HostServices services = recording();
  services.onLog([&](std::string_view, int32_t, std::string_view) {
    // Only the first outcome counts; without this, a later log line could overwrite the refusal
    // being checked.
    if (closed) return;
    closed = store.close();
    why = Store::lastError();
  });
  zc::installServices(services);
  EXPECT_FALSE(store.get(kSub, "absent"));
  ASSERT_TRUE(closed.has_value());
  EXPECT_FALSE(*closed);
  EXPECT_EQ(why.kind, ErrorKind::Refused) << why.message();
  // Still held, still usable, and released by a close after the callback.
  EXPECT_TRUE(store);
  EXPECT_TRUE(store.set(kSub, "k", "v")) << Store::lastError().message();
  // Takes out the closing callback first, so that the next close runs outside any callback and its
  // log lines no longer touch closed and why.
  zc::installServices(recording());
  EXPECT_TRUE(store.close());
  EXPECT_FALSE(store);
  EXPECT_FALSE(store.ref());
  // The handler went: a new open builds a new one.
  Store again = Store::open(recording());
  ASSERT_TRUE(again);
  // The value written after the refused close is read through a new handler, which shows that the
  // refusal did not cost the write.
  EXPECT_EQ(again.get(kSub, "k"), "v");
}

// --- Refused input names its cause --------------------------------------------

TEST(HostTold, RefusedInputIsInvalidArgumentNamingKeyLimitAndSubDatabase) {
  Store store = Store::open(recording());
  ASSERT_TRUE(store);
  // The first 70 bytes are all 'k', so a key cut to 64 characters reads as 64 k's followed by
  // "...", with no 'x' in it.
  const std::string longKey = std::string(70, 'k') + std::string(2930, 'x');  // 3000 bytes
  // The good pair comes first, so a check made pair by pair while writing would already have
  // stored "fine" when it met the long key.
  const std::vector<std::pair<std::string, std::string>> batch{{"fine", "v"}, {longKey, "v"}};
  const std::vector<std::string> noKeys;
  // Each call must return false, and the error's message must contain every text in says.
  struct Case {
    const char* what;
    std::function<bool()> call;
    std::vector<std::string> says;
  };
  // The lambdas capture the test's locals by reference and run in the loop below. The get case
  // goes through has_value() to give a bool like the others. In the last case the opening quote
  // before the k's pins the cut at exactly 64.
  const std::vector<Case> cases = {
      {"set, long key",
       [&] { return store.set(kSub, longKey, "v"); },
       {std::string(64, 'k') + "...", "3000 bytes", "2022", kSub}},
      {"remove, long key", [&] { return store.remove(kSub, longKey); }, {"3000 bytes", "2022", kSub}},
      {"multiWrite, long key",
       [&] { return store.multiWrite(kSub, batch); },
       {std::string(64, 'k') + "...", "3000 bytes", "2022", kSub}},
      {"overwrite, long key",
       [&] { return store.overwrite(kSub, false, noKeys, batch); },
       {"3000 bytes", "2022", kSub}},
      {"set, empty sub-database", [&] { return store.set("", "k", "v"); }, {"empty sub-database name"}},
      {"get, empty sub-database",
       [&] { return store.get("", "k").has_value(); },
       {"empty sub-database name"}},
      {"multiWrite, empty sub-database",
       [&] { return store.multiWrite("", batch); },
       {"empty sub-database name"}},
      {"set, long sub-database name",
       [&] { return store.set(longKey, "k", "v"); },
       {"sub-database \"" + std::string(64, 'k') + "...\"", "3000 bytes"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(c.call());
    // Copied before the next store call can replace it.
    const zc::Error e = Store::lastError();
    EXPECT_EQ(e.kind, ErrorKind::InvalidArgument) << e.message();
    for (const std::string& text : c.says)
      EXPECT_NE(e.message().find(text), std::string::npos) << e.message();
  }
  // The batch stored nothing: its check ran before the engine, with the
  // single writes' line.
  EXPECT_FALSE(store.get(kSub, "fine"));
  // Each of these three calls met the long key once in the cases above, hence one line per tag.
  // The count is taken before the best-effort call, which passes the same key again.
  for (const char* tag :
       {"KMdDbSubDatabase::setValue", "KMdDbSubDatabase::multiWrite", "KMdDbSubDatabase::overwrite"})
    EXPECT_EQ(
        heard().count(std::string(tag) + " key of 3000 bytes refused in sub-database host_told: the store "
                                         "takes at most 2022"),
        1u)
        << tag;
  // Best effort: the long pair is skipped, the rest written.
  EXPECT_TRUE(store.multiWrite(kSub, batch, zc::Batch::BestEffort));
  EXPECT_EQ(store.get(kSub, "fine"), "v");
}

TEST(HostTold, ASubDatabasePastTheStoresBudgetIsInvalidArgument) {
  Store store = Store::open(recording());
  ASSERT_TRUE(store);
  std::optional<std::string> refused;
  // Stops at the first refusal, so lastError still describes that name. Which name is refused is
  // left open; the test only needs one within 300 tries.
  for (int i = 0; i < 300 && !refused; ++i) {
    const std::string name = "budget_" + std::to_string(i);
    if (!store.set(name, "k", "v")) refused = name;
  }
  ASSERT_TRUE(refused.has_value()) << "300 sub-databases taken";
  const zc::Error e = Store::lastError();
  EXPECT_EQ(e.kind, ErrorKind::InvalidArgument) << e.message();
  EXPECT_NE(e.message().find(*refused), std::string::npos) << e.message();
  EXPECT_NE(e.message().find("256"), std::string::npos) << e.message();
}

// --- Busy retries and repeated lines ------------------------------------------

TEST(HostTold, ABusyWriteLeavesTheSdksLineOnceAndOneLineWithTriesAndTime) {
  ChildProcess holder = ChildProcess::start("toldHoldWriter");
  ASSERT_EQ(holder.readLine(), "holding");
  zc::StoreOptions options;
  options.busyTimeout = std::chrono::milliseconds(300);
  // Collapsing is off, so a line logged on every retry would show up as several equal lines
  // instead of being folded into a count.
  Store store = Store::open(recording(false), options);
  ASSERT_TRUE(store);
  // Drops the lines of the open, leaving only those of the busy write.
  heard().lines.clear();
  EXPECT_FALSE(store.set(kSub, "k", "v"));
  EXPECT_EQ(Store::lastError().kind, ErrorKind::Busy);
  std::map<std::string, int> repeats;
  for (const std::string& line : heard().take()) ++repeats[line];
  for (const auto& r : repeats) EXPECT_EQ(r.second, 1) << r.first;
  EXPECT_EQ(heard().count("busy writer: "), 1u);
  EXPECT_EQ(heard().count("ms, gave up at the busy timeout of 300 ms"), 1u);
  // The child keeps the writer until here, so the write above had no chance to succeed on a late
  // try.
  holder.writeLine("go");
  EXPECT_EQ(holder.wait(), 0);
}

// The count of reads a line stands for: 1, or N for "... repeated N times".
uint64_t standsFor(const std::string& line) {
  const size_t at = line.find(" ... repeated ");
  if (at == std::string::npos) return 1;
  uint64_t n = 0;
  // Starts after the 14 characters of the marker, skips thousands separators and stops at the next
  // space: "... repeated 1,999 times" gives 1999.
  for (size_t i = at + 14; i < line.size() && line[i] != ' '; ++i)
    if (line[i] != ',') n = n * 10 + static_cast<uint64_t>(line[i] - '0');
  return n;
}

TEST(HostTold, RepeatedLinesReachTheHostAsACount) {
  for (const bool collapse : {true, false}) {
    SCOPED_TRACE(collapse ? "collapsed" : "every line");
    Store store = Store::open(recording(collapse));
    ASSERT_TRUE(store);
    ASSERT_TRUE(store.set(kSub, "other", "v"));
    heard().lines.clear();
    constexpr uint64_t kReads = 2000;
    for (uint64_t i = 0; i < kReads; ++i) EXPECT_FALSE(store.get(kSub, "polled-but-never-set"));
    // Has to come before the lines are added up, or the total could fall short of kReads.
    store.close();  // hands over the counts still held
    // Each read logs the same line; the repeats' counts add up to the reads.
    std::map<std::string, uint64_t> readsOf;
    std::map<std::string, size_t> linesOf;
    for (const std::string& line : heard().take()) {
      // Without the marker, find gives npos and substr keeps the whole line, so a plain line and
      // its repeat counts share one key. One plain line plus "repeated 1,999 times" adds up to
      // 2000.
      const std::string base = line.substr(0, line.find(" ... repeated "));
      readsOf[base] += standsFor(line);
      ++linesOf[base];
    }
    std::string polled;
    // Picks out the read's line by its total, so the test need not know its wording; other lines,
    // such as those of the close, have other totals.
    for (const auto& r : readsOf)
      if (r.second == kReads) polled = r.first;
    ASSERT_FALSE(polled.empty()) << "no line stands for every read";
    if (collapse) {
      EXPECT_LT(linesOf[polled], 50u);
      EXPECT_GE(heard().count(" ... repeated "), 1u);
    } else {
      EXPECT_EQ(linesOf[polled], kReads);
    }
  }
}

// --- The program's kind -------------------------------------------------------

ZEBTEST_CHILD(tellKind) {
  // The open comes before the questions, because the parent's last check expects Unknown where
  // nothing was opened. Both answers are sent even if the open fails, and the exit code reports
  // that failure.
  Store store = Store::open(recording());
  zebtest::tellParent(zc::processKindName(Store::processKind()));
  zebtest::tellParent(std::to_string(heard().count("not a suite program")));
  return store ? 0 : 2;
}

TEST(HostTold, TheProgramsKindIsToldAndANonSuiteProgramSaysWhatItMeans) {
  struct Case {
    std::string exe;
    const char* kind;
    const char* notSuiteLines;
  };
  // The counts are strings because the child sends them as text. The last name differs from the
  // first copy's only in the case of one letter, so the match has to be case-sensitive.
  const Case cases[] = {{"", "not a suite program", "1"},
                        {zebtest::exeCopyNamed("tessaro"), "app", "0"},
                        {zebtest::exeCopyNamed("tessarooffice"), "office", "0"},
                        {zebtest::exeCopyNamed("cirrel"), "cloud", "0"},
                        {zebtest::exeCopyNamed("Tessaro"), "not a suite program", "1"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.exe);
    ChildProcess child = ChildProcess::start("tellKind", {}, c.exe);
    EXPECT_EQ(child.readLine(), c.kind);
    EXPECT_EQ(child.readLine(), c.notSuiteLines);
    EXPECT_EQ(child.wait(), 0);
  }
  EXPECT_EQ(Store::processKind(), zc::ProcessKind::Unknown);  // no open in this process
}

}  // namespace
