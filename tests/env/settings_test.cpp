// Settings through the host's callbacks, and the values read once per
// process. Every test case runs in its own process, so each parameter row
// below meets fresh once-values.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "env/zeb_env.h"
#include "report/config_value_ops.h"
#include "support/internal_support.h"

namespace zebsdk {
namespace {

using zebtest::SettingsStore;

// How the host answers a key: absent (the SDK's default comes back) or a
// given value.
struct Answer {
  // Doubles as the generated test's name, so it must be unique within a suite and hold only
  // letters, digits or underscores: hence "minus5" and not "-5".
  const char* name;
  // When false, the parameterised tests store nothing and value goes unused.
  bool present;
  ConfigValue value;
};

Answer absent() {
  return {"absent", false, ConfigValue()};
}
Answer int32(const char* name, int32_t v) {
  return {name, true, ConfigValue::makeInt32(v)};
}
Answer text(const char* name, const char* t) {
  return {name, true, ConfigValue::makeString(t)};
}

class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override { zebtest::resetHostFakes(); }
};

TEST_F(SettingsTest, GetSettingReturnsTheHostAnswerOrItsDefault) {
  zebtest::HostEnvironment host;
  SettingsStore::instance().set("some_text", ConfigValue::makeString("hello"));
  // The default is an Int32 while the stored answer is a string, so the result's type follows the
  // host and not the default.
  ConfigValue answer = ZEBEnv::getSetting("some_text", ConfigValue::makeInt32(0));
  EXPECT_STREQ(answer.text(), "hello");  // ours to free: ASan checks it is
  ConfigValue fallback = ZEBEnv::getSetting("unset", ConfigValue::makeInt32(33));
  EXPECT_EQ(fallback.type, ConfigValueType::Int32);
  EXPECT_EQ(fallback.payload.int32Value, 33);
}

TEST_F(SettingsTest, WithoutCallbacksReadsAreEmptyAndWritesDropped) {
  {
    // No handler parts at all.
    EXPECT_EQ(ZEBEnv::getSetting("k", ConfigValue::makeInt32(5)).type, ConfigValueType::Empty);
    ZEBEnv::setSetting("k", ConfigValue::makeInt32(1));
  }
  zebtest::HostEnvironment host(/*withCallbacks=*/false);
  SettingsStore::instance().set("k", ConfigValue::makeInt32(9));
  // Neither the stored 9 nor the default 5 comes back: without callbacks the result is Empty.
  EXPECT_EQ(ZEBEnv::getSetting("k", ConfigValue::makeInt32(5)).type, ConfigValueType::Empty);
  ZEBEnv::setSetting("k", ConfigValue::makeInt32(1));
  EXPECT_TRUE(SettingsStore::instance().writes().empty());
  // Defaults that Empty gives.
  EXPECT_EQ(ZEBEnv::getSetupMode(), 0);
  EXPECT_EQ(ZEBEnv::getBackupCycles(), 20);
  EXPECT_FALSE(ZEBEnv::isInfoLogOn());
}

TEST_F(SettingsTest, SetSettingHandsTheValueToTheHost) {
  zebtest::HostEnvironment host;
  // 2^41 doesn't fit in 32 bits, so a value narrowed on its way to the host would fail the
  // comparison below.
  ZEBEnv::setSetting("backuptime", ConfigValue::makeInt64(int64_t{1} << 41));
  auto writes = SettingsStore::instance().writes();
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].first, "backuptime");
  EXPECT_EQ(toInt64(writes[0].second), int64_t{1} << 41);
}

TEST_F(SettingsTest, SetupModeIsReadOncePerProcess) {
  zebtest::HostEnvironment host;
  SettingsStore::instance().set("kmdbx_setup_mode", ConfigValue::makeInt32(0));
  // This read fixes the mode at 0 for the process. Without it, the last check could pick up the 1
  // written next.
  EXPECT_EQ(ZEBEnv::getSetupMode(), 0);
  ZEBEnv::setSetupMode(1);
  auto writes = SettingsStore::instance().writes();
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].first, "kmdbx_setup_mode");
  EXPECT_EQ(writes[0].second.type, ConfigValueType::Int32);
  EXPECT_EQ(writes[0].second.payload.int32Value, 1);
  // The stored mode is for the next process.
  EXPECT_EQ(ZEBEnv::getSetupMode(), 0);
}

TEST_F(SettingsTest, CallbacksArrivingAfterTheFirstReadDoNotChangeOnceValues) {
  zebtest::HostEnvironment host(/*withCallbacks=*/false);
  SettingsStore::instance().set("db_backup_cycles", ConfigValue::makeInt32(5));
  SettingsStore::instance().set("kmdbx_setup_mode", ConfigValue::makeInt32(1));
  // These first reads happen without callbacks, so they settle on 20 and 0 although the store
  // already holds 5 and 1.
  EXPECT_EQ(ZEBEnv::getBackupCycles(), 20);
  EXPECT_EQ(ZEBEnv::getSetupMode(), 0);
  host.args().setAllCallbacks();
  host.env()->installCallbacks(&host.args());
  // Shows that the callbacks now deliver the stored 5, so the unchanged 20 and 0 below are
  // remembered values and not the result of a host that still can't answer.
  EXPECT_EQ(toInt32(ZEBEnv::getSetting("db_backup_cycles", ConfigValue::makeInt32(20))), 5);
  EXPECT_EQ(ZEBEnv::getBackupCycles(), 20);
  EXPECT_EQ(ZEBEnv::getSetupMode(), 0);
}

struct CyclesRow {
  Answer answer;
  int32_t expected;
};

// Keeps discovered test names stable (the default prints the row's bytes).
void PrintTo(const CyclesRow& row, std::ostream* os) {
  *os << row.answer.name;
}

class BackupCyclesTest : public ::testing::TestWithParam<CyclesRow> {};

TEST_P(BackupCyclesTest, AnswerIsClampedTo2Through20) {
  // BackupCyclesTest doesn't derive from SettingsTest, so the reset has to be done here, before
  // the host is created and the row's answer is stored.
  zebtest::resetHostFakes();
  zebtest::HostEnvironment host;
  const Answer& a = GetParam().answer;
  if (a.present) SettingsStore::instance().set("db_backup_cycles", a.value);
  EXPECT_EQ(ZEBEnv::getBackupCycles(), GetParam().expected);
  // Remembered: a changed answer is not read again.
  SettingsStore::instance().set("db_backup_cycles", ConfigValue::makeInt32(3));
  // 3 is within range and no row expects it, so a second read of the store would fail here in
  // every row.
  EXPECT_EQ(ZEBEnv::getBackupCycles(), GetParam().expected);
}

// Out-of-range numbers give 20, not the nearest bound: 1 gives 20 and not 2. Text counts only when
// all of it is a number, so "7" gives 7 but "7x" gives 20. An Int64 gives 20 even when its value,
// 7, is in range.
INSTANTIATE_TEST_SUITE_P(
    Answers, BackupCyclesTest,
    ::testing::Values(CyclesRow{absent(), 20}, CyclesRow{int32("zero", 0), 20},
                      CyclesRow{int32("one", 1), 20}, CyclesRow{int32("two", 2), 2},
                      CyclesRow{int32("twenty", 20), 20}, CyclesRow{int32("twentyone", 21), 20},
                      CyclesRow{int32("minus5", -5), 20}, CyclesRow{text("text7", "7"), 7},
                      CyclesRow{text("text7x", "7x"), 20},
                      CyclesRow{text("overlong", "99999999999999999999"), 20},
                      CyclesRow{{"int64", true, ConfigValue::makeInt64(7)}, 20}),
    [](const ::testing::TestParamInfo<CyclesRow>& row) { return std::string(row.param.answer.name); });

struct LogSwitchRow {
  Answer answer;
  bool on;
};

void PrintTo(const LogSwitchRow& row, std::ostream* os) {
  *os << row.answer.name;
}

class InfoSwitchTest : public ::testing::TestWithParam<LogSwitchRow> {};

TEST_P(InfoSwitchTest, InfoLinesFollowTheSwitch) {
  zebtest::resetHostFakes();
  zebtest::HostEnvironment host;
  const Answer& a = GetParam().answer;
  if (a.present) SettingsStore::instance().set("zebsdklog", a.value);
  // Logs before the test asks isInfoLogOn, so the line has to follow the switch without that call
  // having read it first.
  ZEBEnv::logInfo("Test::info", 1, "info %d", 1);
  EXPECT_EQ(zebtest::LogRecorder::instance().contains("Test::info", "info 1"), GetParam().on);
  EXPECT_EQ(ZEBEnv::isInfoLogOn(), GetParam().on);
}

// Positive numbers switch it on, as Int32 or as text: 1 and "3" do, 0 and -1 don't. The word "on"
// is no number and an Int64 1 has the wrong type, so both leave it off.
INSTANTIATE_TEST_SUITE_P(
    Answers, InfoSwitchTest,
    ::testing::Values(LogSwitchRow{absent(), false}, LogSwitchRow{int32("minus1", -1), false},
                      LogSwitchRow{int32("zero", 0), false}, LogSwitchRow{text("textOn", "on"), false},
                      LogSwitchRow{int32("one", 1), true}, LogSwitchRow{text("text3", "3"), true},
                      LogSwitchRow{{"int64", true, ConfigValue::makeInt64(1)}, false}),
    [](const ::testing::TestParamInfo<LogSwitchRow>& row) { return std::string(row.param.answer.name); });

}  // namespace
}  // namespace zebsdk
