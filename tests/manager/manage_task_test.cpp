// The maintenance task's schedule, driven by calling it directly: the tick
// count belongs to the process, and every test case runs in a process of
// its own, so each starts at tick 0.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "env/zeb_env.h"
#include "manager/fake_database.h"
#include "manager/zeb_db_manager.h"
#include "manager/zeb_timer.h"
#include "support/child.h"
#include "support/internal_support.h"

namespace zebsdk {
namespace {

using zebtest::FakeDatabase;
using zebtest::SettingsStore;

constexpr const char* kStampKey = "tessarooffice/plugins/zebhubsdk/mdbx_open_timestamp";

bool setupModeStored() {
  for (const auto& write : SettingsStore::instance().writes()) {
    if (write.first == "kmdbx_setup_mode" && write.second.type == ConfigValueType::Int32 &&
        write.second.payload.int32Value == 1) {
      return true;
    }
  }
  return false;
}

size_t dbReportPosts() {
  return zebtest::ReportRecorder::instance().posts("zebhub_database_bak").size();
}

// The open sequence's marks at tick 1: [start, end]; 0 means not taken.
struct OpenMarks {
  const char* name;
  int64_t start;
  int64_t end;
  bool blocked;
};

class FirstMinuteCheck : public ::testing::TestWithParam<OpenMarks> {};

TEST_P(FirstMinuteCheck, StoresTheSetupModeOnlyForABlockedOpen) {
  const OpenMarks& marks = GetParam();
  zebtest::resetHostFakes();
  zebtest::HostEnvironment host;
  ZEBDbManager manager;
  manager.setDatabaseForTest(std::make_unique<FakeDatabase>());
  manager.setOpenStateForTest(marks.start, marks.end, false);
  host.setManager(&manager);

  runDbManageTask();  // tick 0: the timer's run at start
  EXPECT_FALSE(setupModeStored());
  EXPECT_EQ(dbReportPosts(), 0u);
  runDbManageTask();  // tick 1
  EXPECT_EQ(setupModeStored(), marks.blocked);
  EXPECT_EQ(dbReportPosts(), 1u);
  runDbManageTask();
  EXPECT_EQ(dbReportPosts(), 1u);
  EXPECT_EQ(manageTaskTickCount(), 3);
  host.setManager(nullptr);
}

constexpr int64_t kStart = 1700000000000;
INSTANTIATE_TEST_SUITE_P(Marks, FirstMinuteCheck,
                         ::testing::Values(OpenMarks{"finished_after_59s", kStart, kStart + 59000, false},
                                           OpenMarks{"finished_after_60s", kStart, kStart + 60000, false},
                                           OpenMarks{"finished_after_61s", kStart, kStart + 61000, true},
                                           OpenMarks{"still_running", kStart, 0, true},
                                           OpenMarks{"end_before_start", kStart, kStart - 1, true},
                                           OpenMarks{"never_started", 0, 0, false}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(ManageTask, WithoutManagerNothingRunsAndNothingCounts) {
  zebtest::resetHostFakes();
  zebtest::HostEnvironment host;
  runDbManageTask();
  runDbManageTask();
  EXPECT_EQ(manageTaskTickCount(), 0);
  EXPECT_EQ(dbReportPosts(), 0u);
}

TEST(ManageTask, FlushAndBackupWaitWhileTheOpeningSequenceRuns) {
  zebtest::resetHostFakes();
  zebtest::HostEnvironment host;
  ZEBDbManager manager;
  auto owned = std::make_unique<FakeDatabase>();
  FakeDatabase* fake = owned.get();
  manager.setDatabaseForTest(std::move(owned));
  manager.setOpenStateForTest(kStart, 0, true);
  host.setManager(&manager);

  for (int tick = 0; tick <= 5; ++tick) runDbManageTask();
  EXPECT_EQ(dbReportPosts(), 1u);  // tick 1 still checked and posted
  EXPECT_TRUE(fake->calls().empty());
  manager.setOpenStateForTest(kStart, kStart + 1000, false);
  for (int tick = 6; tick <= 10; ++tick) runDbManageTask();
  EXPECT_EQ(fake->calls(), std::vector<std::string>{"flushAll"});
  host.setManager(nullptr);
}

// Runs ticks 0..60 in a suite program (backups are for suite processes) and
// tells the parent which ticks flushed (F) and checked for a backup (B), in
// the order they did. A backup check shows as the test write's stamp read.
ZEBTEST_CHILD(schedule) {
  if (!args.empty())
    SettingsStore::instance().set("db_backup_cycles", ConfigValue::makeInt32(std::stoi(args[0])));
  zebtest::HostEnvironment host;
  ZEBDbManager manager;
  auto owned = std::make_unique<FakeDatabase>();
  FakeDatabase* fake = owned.get();
  manager.setDatabaseForTest(std::move(owned));
  manager.initDb();  // the mishap manager; the database is already there
  if (!manager.mishapMgr()) return 2;
  host.setManager(&manager);
  std::string summary;
  for (int tick = 0; tick <= 60; ++tick) {
    fake->clearCalls();
    runDbManageTask();
    std::string marks;
    for (const std::string& call : fake->calls()) {
      char mark = call == "flushAll" ? 'F' : call == std::string("getValue:") + kStampKey ? 'B' : 0;
      if (mark && marks.find(mark) == std::string::npos) marks += mark;
    }
    if (!marks.empty()) summary += (summary.empty() ? "" : " ") + std::to_string(tick) + ":" + marks;
  }
  zebtest::tellParent(summary);
  host.setManager(nullptr);
  return 0;
}

TEST(ManageTask, FlushEveryFifthTickAndBackupEveryCycle) {
  struct Case {
    const char* cycles;  // "" leaves the setting unset
    const char* expected;
  } cases[] = {
      {"", "5:F 10:F 15:F 20:FB 25:F 30:F 35:F 40:FB 45:F 50:F 55:F 60:FB"},
      {"1", "5:F 10:F 15:F 20:FB 25:F 30:F 35:F 40:FB 45:F 50:F 55:F 60:FB"},  // outside 2..20
      {"5", "5:FB 10:FB 15:FB 20:FB 25:FB 30:FB 35:FB 40:FB 45:FB 50:FB 55:FB 60:FB"},
      {"7", "5:F 7:B 10:F 14:B 15:F 20:F 21:B 25:F 28:B 30:F 35:FB 40:F 42:B 45:F 49:B 50:F 55:F 56:B 60:F"},
  };
  const std::string suiteProgram = zebtest::exeCopyNamed("tessaro");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cycles);
    std::vector<std::string> args;
    if (*c.cycles) args.push_back(c.cycles);
    auto child = zebtest::ChildProcess::start("schedule", args, suiteProgram);
    EXPECT_EQ(child.readLine(), c.expected);
    EXPECT_EQ(child.wait(), 0);
  }
}

}  // namespace
}  // namespace zebsdk
