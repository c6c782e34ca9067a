// Log lines as the host receives them.
#include <gtest/gtest.h>

#include <string>

#include "env/zeb_env.h"
#include "support/internal_support.h"

namespace zebsdk {
namespace {

using zebtest::LogRecorder;
using zebtest::SettingsStore;

constexpr const char kFailure[] = "Log formatting failure";

class LoggingTest : public ::testing::Test {
 protected:
  void SetUp() override { zebtest::resetHostFakes(); }
  void infoOn() { SettingsStore::instance().set("zebsdklog", ConfigValue::makeInt32(1)); }
  std::vector<zebtest::LogLine> lines() { return LogRecorder::instance().lines(); }
};

// The format is fixed per call; the sizes come from arguments so the
// compiler checks every format.
TEST_F(LoggingTest, MessagesAreDeliveredWholeOrAsTheFailureText) {
  zebtest::HostEnvironment host;
  infoOn();
  struct Case {
    const char* name;
    std::string argument;
    std::string expected;
  };
  const std::string exact(2048, 'a');
  const Case cases[] = {
      {"short", "hello", "hello"},
      {"exactly 2048 characters", exact, exact},
      {"2049 characters", exact + "b", kFailure},
      {"far too long", std::string(10000, 'c'), kFailure},
      {"empty", "", kFailure},
      {"percent signs in an argument are text", "100% %s %n", "100% %s %n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool info : {true, false}) {
      LogRecorder::instance().clear();
      if (info)
        ZEBEnv::logInfo("Test::op", 17, "%s", c.argument.c_str());
      else
        ZEBEnv::logError("Test::op", 18, "%s", c.argument.c_str());
      auto got = lines();
      ASSERT_EQ(got.size(), 1u);
      EXPECT_EQ(got[0].tag, "Test::op");
      EXPECT_EQ(got[0].line, info ? 17 : 18);
      EXPECT_EQ(got[0].message, c.expected);
    }
  }
}

TEST_F(LoggingTest, FormatterErrorsAndNullFormatsArriveAsTheFailureText) {
  zebtest::HostEnvironment host;
  // In the "C" locale a wide character outside ASCII cannot be converted:
  // the formatter reports an error.
  const wchar_t wide[] = {static_cast<wchar_t>(0x4E2D), 0};
  ZEBEnv::logError("Test::wide", 1, "%ls", wide);
  const char* noFormat = nullptr;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-security"
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  ZEBEnv::logError("Test::null", 2, noFormat);
#pragma GCC diagnostic pop
  auto got = lines();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].message, kFailure);
  EXPECT_EQ(got[1].message, kFailure);
  EXPECT_EQ(got[1].tag, "Test::null");
}

TEST_F(LoggingTest, InfoOffStillWritesErrors) {
  zebtest::HostEnvironment host;  // "zebsdklog" absent
  ZEBEnv::logInfo("Test::info", 1, "progress %d", 1);
  ZEBEnv::logError("Test::error", 2, "failure %d", 2);
  auto got = lines();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].tag, "Test::error");
  EXPECT_EQ(got[0].message, "failure 2");
}

TEST_F(LoggingTest, FirstInfoLineBeforeAnyCallbackFixesTheSwitchOff) {
  infoOn();
  ZEBEnv::logInfo("Test::info", 1, "before init");
  zebtest::HostEnvironment host;
  ZEBEnv::logInfo("Test::info", 2, "after init");
  ZEBEnv::logError("Test::error", 3, "error after init");
  auto got = lines();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].message, "error after init");
}

TEST_F(LoggingTest, NothingAfterClearLogFuncUntilANewInit) {
  infoOn();
  auto host = std::make_unique<zebtest::HostEnvironment>();
  ZEBEnv::logError("Test::op", 1, "one");
  ZEBEnv::clearLogFunc();
  ZEBEnv::logError("Test::op", 2, "two");
  ZEBEnv::logInfo("Test::op", 3, "three");
  EXPECT_EQ(lines().size(), 1u);
  // A later init with a log callback resumes logging.
  host->env()->installCallbacks(&host->args());
  ZEBEnv::logInfo("Test::op", 4, "four");
  auto got = lines();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].message, "four");
}

int otherLines = 0;
void otherLogFunc(const char*, int32_t, const char*) {
  ++otherLines;
}

TEST_F(LoggingTest, FirstInstalledLogFuncStays) {
  zebtest::HostEnvironment host;
  ZEBEnv::setLogFunc(&otherLogFunc);
  ZEBEnv::setLogFunc(nullptr);
  ZEBEnv::logError("Test::op", 1, "to the first");
  EXPECT_EQ(otherLines, 0);
  EXPECT_EQ(lines().size(), 1u);
  ZEBEnv::clearLogFunc();
  ZEBEnv::setLogFunc(&otherLogFunc);
  ZEBEnv::logError("Test::op", 2, "to the other");
  EXPECT_EQ(otherLines, 1);
  EXPECT_EQ(lines().size(), 1u);
}

}  // namespace
}  // namespace zebsdk
