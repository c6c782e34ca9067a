// Log lines as the host receives them.
#include <gtest/gtest.h>

#include <string>

#include "env/zeb_env.h"
#include "support/internal_support.h"

namespace zebsdk {
namespace {

using zebtest::LogRecorder;
using zebtest::SettingsStore;

// Sends lines through the logger and checks what the recording host callback receives: the text,
// tag and line number, the shortening of long messages, and the fixed text that replaces a message
// which cannot be formatted. Later tests cover when the info switch is read and how the log
// function is installed, cleared and replaced. Each test resets the host fakes first; those that
// need info lines must set the switch before the first info line, because its value is then kept.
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
  // Without this the info half of every case would deliver nothing.
  infoOn();
  struct Case {
    const char* name;
    std::string argument;
    std::string expected;
  };
  // Exactly at the limit: 2048 characters must still arrive whole, without a cut mark.
  const std::string exact(2048, 'a');
  const Case cases[] = {
      {"short", "hello", "hello"},
      {"exactly 2048 characters", exact, exact},
      {"empty", "", kFailure},
      {"percent signs in an argument are text", "100% %s %n", "100% %s %n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both levels must treat the text alike; the line numbers 17 and 18 show which call produced
    // the entry.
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

// A line longer than the buffer keeps its start and its end (where a path
// or an engine's message sits) around a mark saying how much was cut.
TEST_F(LoggingTest, LongMessagesKeepBothEndsAroundAMark) {
  zebtest::HostEnvironment host;
  struct Case {
    const char* name;
    std::string head, middle, tail;
  };
  const std::string e = "\xc3\xa9";  // a two-byte UTF-8 character
  std::string wide;
  for (int i = 0; i < 3000; ++i) wide += e;
  // The first case is 5 + 2041 + 3 = 2049 characters, one over the limit. The last has 6000 bytes
  // of two-byte characters in the middle, so a cut at an arbitrary byte could split one.
  const Case cases[] = {
      {"one character too many", "START", std::string(2048 - 7, 'b'), "END"},
      {"far too long", "START", std::string(100000, 'c'), "END"},
      {"multi-byte characters", e + "START", wide, "END" + e},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogRecorder::instance().clear();
    const std::string whole = c.head + c.middle + c.tail;
    ZEBEnv::logError("Test::long", 3, "%s", whole.c_str());
    auto got = lines();
    ASSERT_EQ(got.size(), 1u);
    const std::string& m = got[0].message;
    EXPECT_LE(m.size(), 2048u);
    EXPECT_EQ(m.rfind(c.head, 0), 0u) << m.substr(0, 40);
    ASSERT_GE(m.size(), c.tail.size());
    EXPECT_EQ(m.substr(m.size() - c.tail.size()), c.tail);
    const size_t mark = m.find(" characters cut ...] ");
    ASSERT_NE(mark, std::string::npos);
    // The mark counts exactly what is missing.
    const size_t open = m.rfind(" [... ", mark);
    ASSERT_NE(open, std::string::npos);
    // The opening part " [... " is 6 characters long, so the digits start at open + 6 and end
    // where the closing part begins.
    const size_t cut = std::stoul(m.substr(open + 6, mark - open - 6));
    const size_t markLength = mark + std::string(" characters cut ...] ").size() - open;
    // Kept bytes plus cut bytes must give the original length. The sizes are in bytes, so a
    // removed two-byte character adds 2 to the count.
    EXPECT_EQ(m.size() - markLength + cut, whole.size());
    // No character is split: every kept byte run is whole UTF-8.
    ASSERT_GT(open, 0u);
    // The last byte before the mark may be ASCII or a continuation byte (10xxxxxx), but not a lead
    // byte (11xxxxxx); the first byte after it may not be a continuation byte. For é, 0xC3 is the
    // lead and 0xA9 the rest.
    EXPECT_NE(static_cast<unsigned char>(m[open - 1]) & 0xC0, 0xC0u) << "a lead byte without its rest";
    EXPECT_NE(static_cast<unsigned char>(m[open + markLength]) & 0xC0, 0x80u)
        << "a rest without its lead byte";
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
  // The null goes through a variable, and the format warnings are silenced for this one call, so
  // that the run-time handling can be tested.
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
  // This first info line reads the switch while no host callback is installed, so it settles on
  // off although the store already holds 1. The later init does not reopen the question, and only
  // the error arrives.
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
  // The host environment has already installed the recorder, so neither another function nor null
  // displaces it.
  ZEBEnv::setLogFunc(&otherLogFunc);
  ZEBEnv::setLogFunc(nullptr);
  ZEBEnv::logError("Test::op", 1, "to the first");
  EXPECT_EQ(otherLines, 0);
  EXPECT_EQ(lines().size(), 1u);
  // Clearing empties the slot, which lets the next setLogFunc take effect; the recorder therefore
  // stays at one line.
  ZEBEnv::clearLogFunc();
  ZEBEnv::setLogFunc(&otherLogFunc);
  ZEBEnv::logError("Test::op", 2, "to the other");
  EXPECT_EQ(otherLines, 1);
  EXPECT_EQ(lines().size(), 1u);
}

}  // namespace
}  // namespace zebsdk
