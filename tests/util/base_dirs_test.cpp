// The cached base folders under variations of the environment. Every test
// case is a process of its own, so each sets its variables before the first
// call.
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "support/child.h"
#include "util/zebutil.h"

namespace {

// The child process switches to this uid; the parent skips its test when the machine has a passwd
// entry for it.
constexpr uid_t kUnknownUid = 54321;
const char* const kUnset = nullptr;
// Expected value standing for the effective user's passwd home.
const std::string kPasswd = "<passwd>";

// One row of the table: the three variables to set and the folders expected. A null variable is
// unset, while "" is set to the empty string, which are separate cases.
struct EnvCase {
  const char* name;
  const char* xdgConfigHome;
  const char* home;
  const char* tmpdir;
  std::string configBase;  // expected folder holding "halvorn"
  // One trailing slash is dropped: TMPDIR "/t/x/" gives "/t/x" and "/t/x//" gives "/t/x/", but "/"
  // stays whole.
  std::string temp;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name instead of its raw
// bytes.
void PrintTo(const EnvCase& c, std::ostream* os) {
  *os << c.name;
}

void setOrUnset(const char* var, const char* value) {
  if (value)
    setenv(var, value, 1);
  else
    unsetenv(var);
}

// Uses the effective uid and gives "" when there is no passwd entry or no home in it.
std::string passwdHome() {
  struct passwd* pw = getpwuid(geteuid());
  return pw && pw->pw_dir ? pw->pw_dir : "";
}

class BaseDirsTest : public ::testing::TestWithParam<EnvCase> {};

TEST_P(BaseDirsTest, FollowTheEnvironment) {
  const EnvCase& c = GetParam();
  setOrUnset("XDG_CONFIG_HOME", c.xdgConfigHome);
  setOrUnset("HOME", c.home);
  setOrUnset("TMPDIR", c.tmpdir);
  // The passwd home differs between machines, so it is looked up when the test runs.
  std::string base = c.configBase == kPasswd ? passwdHome() + "/.config" : c.configBase;

  EXPECT_EQ(zebutil::getAppDataDir(), base + "/halvorn");
  EXPECT_EQ(zebutil::getSuiteDataDir(), base + "/halvorn/studio9");
  EXPECT_EQ(zebutil::getTempDir(), c.temp);

  // Computed once: later changes do not show.
  setenv("XDG_CONFIG_HOME", "/elsewhere", 1);
  setenv("TMPDIR", "/elsewhere", 1);
  EXPECT_EQ(zebutil::getAppDataDir(), base + "/halvorn");
  EXPECT_EQ(zebutil::getTempDir(), c.temp);
}

INSTANTIATE_TEST_SUITE_P(
    Env, BaseDirsTest,
    ::testing::Values(EnvCase{"XdgWins", "/x/cfg", "/h", "/t/x/", "/x/cfg", "/t/x"},
                      EnvCase{"XdgTrailingSlash", "/x/cfg/", "/h", "/t/x//", "/x/cfg", "/t/x/"},
                      EnvCase{"HomeWithoutXdg", kUnset, "/h", kUnset, "/h/.config", "/tmp"},
                      EnvCase{"RelativeXdgIgnored", "rel/cfg", "/h/", "rel/tmp", "/h/.config", "/tmp"},
                      EnvCase{"EmptyXdgIgnored", "", "/h", "", "/h/.config", "/tmp"},
                      EnvCase{"RootTemp", kUnset, "/h", "/", "/h/.config", "/"},
                      EnvCase{"PasswdHome", kUnset, kUnset, kUnset, kPasswd, "/tmp"},
                      EnvCase{"RelativeHomeIgnored", kUnset, "h", kUnset, kPasswd, "/tmp"}),
    [](const ::testing::TestParamInfo<EnvCase>& row) { return std::string(row.param.name); });

ZEBTEST_CHILD(baseDirsAsUnknownUser) {
  unsetenv("XDG_CONFIG_HOME");
  unsetenv("HOME");
  // The group goes first: once setuid has given up root, setgid would be refused.
  if (setgid(kUnknownUid) != 0 || setuid(kUnknownUid) != 0) {
    zebtest::tellParent("setuid failed");
    return 1;
  }
  // The brackets keep two empty results visible, as "[][]".
  zebtest::tellParent("[" + zebutil::getAppDataDir() + "][" + zebutil::getSuiteDataDir() + "]");
  return 0;
}

TEST(BaseDirsUnknownTest, UnknownUserGivesEmptyFoldersNotRootPaths) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to change the user";
  if (getpwuid(kUnknownUid)) GTEST_SKIP() << "uid " << kUnknownUid << " has a passwd entry here";
  // The uid change cannot be undone, so it happens in a child and the test process stays root.
  auto child = zebtest::ChildProcess::start("baseDirsAsUnknownUser");
  EXPECT_EQ(child.readLine(), "[][]");
  EXPECT_EQ(child.wait(), 0);
}

}  // namespace
