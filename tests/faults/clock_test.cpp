// The wall clock set back and forward (libfaketime in the child; the
// monotonic clock stays real): backups neither stall nor fire every time,
// a stored backup time in the future is reset to Int32 0 and the next due
// test then finds a backup due, and a test-write stamp in the future is
// overwritten with the current time.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "faults/fault_rig.h"
#include "support/child.h"

#if defined(__SANITIZE_ADDRESS__)
#define ZEBFAULTS_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZEBFAULTS_ASAN 1
#endif
#endif

namespace faults {
namespace {

using zebtest::ChildProcess;

constexpr const char* kFaketime = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";
constexpr const char* kStamp = "tessarooffice/plugins/zebhubsdk/mdbx_open_timestamp";

int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string describe(const ConfigValue& v) {
  if (v.type == ConfigValueType::Int32) return "int32:" + std::to_string(v.payload.int32Value);
  if (v.type == ConfigValueType::Int64) return "int64:" + std::to_string(v.payload.int64Value);
  return "other";
}

// args: the stored backup time ("none" or milliseconds), the number of
// sessions. Per session: the stamp found, the clock, whether a backup was
// taken at shutdown, the backup-time writes.
ZEBTEST_CHILD(faultsClockRun) {
  if (args.at(0) != "none")
    zebtest::SettingsStore::instance().set("backuptime", ConfigValue::makeInt64(std::stoll(args.at(0))));
  const int sessions = std::stoi(args.at(1));
  for (int i = 0; i < sessions; ++i) {
    zebtest::LogRecorder::instance().clear();
    const size_t writesBefore = zebtest::SettingsStore::instance().writes().size();
    Session s;
    zebtest::Buffer b;
    s->getValue("maintable", kStamp, b.get(), 0);
    zebtest::tellParent("stamp " + b.str());
    zebtest::tellParent("now " + std::to_string(nowMs()));
    s.close();
    zebtest::tellParent(
        std::string("backup ") +
        (zebtest::LogRecorder::instance().contains("ZEBBackup::dbBackup", "result=1") ? "1" : "0"));
    const auto writes = zebtest::SettingsStore::instance().writes();
    for (size_t w = writesBefore; w < writes.size(); ++w)
      if (writes[w].first == "backuptime") zebtest::tellParent("wrote " + describe(writes[w].second));
    zebtest::tellParent("session end");
  }
  return 0;
}

struct SessionResult {
  int64_t stamp = 0, now = 0;
  bool backup = false;
  std::vector<std::string> wrote;
};

std::vector<SessionResult> runClock(const std::string& fake, const std::string& stored, int sessions) {
  if (!fake.empty()) {
    setenv("LD_PRELOAD", kFaketime, 1);
    setenv("FAKETIME", fake.c_str(), 1);
    setenv("FAKETIME_DONT_FAKE_MONOTONIC", "1", 1);
  }
  auto c = ChildProcess::start("faultsClockRun", {stored, std::to_string(sessions)},
                               zebtest::exeCopyNamed("tessaro"));
  unsetenv("LD_PRELOAD");
  unsetenv("FAKETIME");
  std::vector<SessionResult> out(1);
  for (std::string line = c.readLine(); !line.empty(); line = c.readLine()) {
    SessionResult& r = out.back();
    if (line.rfind("stamp ", 0) == 0) r.stamp = line.size() > 6 ? std::stoll(line.substr(6)) : 0;
    if (line.rfind("now ", 0) == 0) r.now = std::stoll(line.substr(4));
    if (line == "backup 1") r.backup = true;
    if (line.rfind("wrote ", 0) == 0) r.wrote.push_back(line.substr(6));
    if (line == "session end") out.emplace_back();
  }
  EXPECT_EQ(c.wait(), 0);
  out.pop_back();
  EXPECT_EQ(out.size(), static_cast<size_t>(sessions));
  return out;
}

class ClockTest : public Row {
 protected:
  void SetUp() override {
#ifdef ZEBFAULTS_ASAN
    GTEST_SKIP() << "libfaketime's preload cannot run under AddressSanitizer";
#endif
    if (!exists(kFaketime)) GTEST_SKIP() << "libfaketime is not installed (scripts/setup installs it)";
  }
};

TEST_F(ClockTest, BackupTimeAcrossClockJumps) {
  constexpr int64_t kDay = 86400000;
  // A backup taken a minute ago is not due again: no backup at shutdown.
  auto recent = runClock("", std::to_string(nowMs() - 60000), 1);
  ASSERT_EQ(recent.size(), 1u);
  EXPECT_FALSE(recent[0].backup) << "a backup must not fire every time";

  // Clock set back a day: the stored time lies in the future. It is reset
  // to Int32 0 (no backup then), and the next session finds one due.
  auto back = runClock("-1d", std::to_string(nowMs()), 2);
  ASSERT_EQ(back.size(), 2u);
  EXPECT_LT(back[0].now, nowMs() - kDay / 2) << "the fake clock did not take effect";
  EXPECT_FALSE(back[0].backup);
  EXPECT_EQ(back[0].wrote, std::vector<std::string>{"int32:0"});
  EXPECT_TRUE(back[1].backup) << "backups must not stall after the clock went back";
  ASSERT_EQ(back[1].wrote.size(), 1u);
  EXPECT_EQ(back[1].wrote[0].rfind("int64:", 0), 0u);

  // Clock set forward a day: the period has run out, a backup fires and
  // stores the (future) time; back on the real clock that time is reset
  // and the following session backs up again.
  auto forward = runClock("+1d", std::to_string(nowMs()), 1);
  ASSERT_EQ(forward.size(), 1u);
  EXPECT_TRUE(forward[0].backup);
  ASSERT_EQ(forward[0].wrote.size(), 1u);
  const int64_t futureStamp = std::stoll(forward[0].wrote[0].substr(6));
  EXPECT_GT(futureStamp, nowMs() + kDay / 2);
  auto real = runClock("", std::to_string(futureStamp), 2);
  ASSERT_EQ(real.size(), 2u);
  EXPECT_FALSE(real[0].backup);
  EXPECT_EQ(real[0].wrote, std::vector<std::string>{"int32:0"});
  EXPECT_TRUE(real[1].backup);
  // The test-write stamp the forward clock left lies in the future: the
  // real-clock session overwrote it with its own time.
  EXPECT_LE(real[0].stamp, real[0].now);
  EXPECT_GT(real[0].stamp, real[0].now - 60000);
  addFigures(0, 0, 0);
  EXPECT_EQ(engineCheck(suiteBak()), 0);
}

}  // namespace
}  // namespace faults
