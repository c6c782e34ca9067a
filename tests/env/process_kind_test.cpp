// Process kinds follow the executable's name: children run as copies of
// this binary under suite and non-suite names.
#include <gtest/gtest.h>

#include <string>

#include "env/zeb_env.h"
#include "support/child.h"
#include "util/zebutil.h"

namespace zebsdk {
namespace {

// Prints the four flags as "office app cloud suite" digits, then the name.
ZEBTEST_CHILD(printProcessKinds) {
  std::string flags;
  flags += ZEBEnv::isOfficeProcess() ? '1' : '0';
  flags += ZEBEnv::isAppProcess() ? '1' : '0';
  flags += ZEBEnv::isCloudProcess() ? '1' : '0';
  flags += ZEBEnv::isSuiteProcess() ? '1' : '0';
  zebtest::tellParent(flags);
  zebtest::tellParent(zebutil::getProcessName());
  return 0;
}

TEST(ProcessKindTest, FlagsFollowTheExactExecutableName) {
  struct Case {
    const char* exeName;
    const char* flags;  // office, app, cloud, suite
  };
  const Case cases[] = {
      {"tessaro", "0101"},       {"prezzo", "0101"},          {"tabulo", "0101"}, {"leafer", "0101"},
      {"tessarooffice", "1001"}, {"tessarocloudsvr", "0011"}, {"cirrel", "0011"}, {"TESSARO", "0000"},
      {"Cirrel", "0000"},        {"tessaro.old", "0000"},     {"tessar", "0000"}, {"tessaroo", "0000"},
      {"xtessaro", "0000"},      {"notepad", "0000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.exeName);
    auto child = zebtest::ChildProcess::start("printProcessKinds", {}, zebtest::exeCopyNamed(c.exeName));
    const std::string flags = child.readLine();
    const std::string name = child.readLine();
    EXPECT_EQ(child.wait(), 0);
    EXPECT_EQ(flags, c.flags) << "process name seen by the child: " << name;
  }
}

}  // namespace
}  // namespace zebsdk
