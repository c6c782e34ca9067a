// The cached base folders under variations of the environment. Every test
// case is a process of its own, so each sets its variables before the first
// call.
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "support/child.h"
#include "support/isolation.h"
#include "util/zebutil.h"

namespace {

// The child process switches to this uid; the parent skips its test when the machine has a passwd
// entry for it.
constexpr uid_t kUnknownUid = 54321;
const char* const kUnset = nullptr;
// Expected value standing for the effective user's passwd home.
const std::string kPasswd = "<passwd>";

struct EnvCase {
  const char* name;
  const char* xdgConfigHome;
  const char* home;
  std::string configBase;  // expected folder holding "halvorn"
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
  std::string base = c.configBase == kPasswd ? passwdHome() + "/.config" : c.configBase;

  EXPECT_EQ(zebutil::getAppDataDir(), base + "/halvorn");
  EXPECT_EQ(zebutil::getSuiteDataDir(), base + "/halvorn/studio9");

  // Computed once: later changes do not show.
  setenv("XDG_CONFIG_HOME", "/elsewhere", 1);
  EXPECT_EQ(zebutil::getAppDataDir(), base + "/halvorn");
}

INSTANTIATE_TEST_SUITE_P(Env, BaseDirsTest,
                         ::testing::Values(EnvCase{"XdgWins", "/x/cfg", "/h", "/x/cfg"},
                                           EnvCase{"XdgTrailingSlash", "/x/cfg/", "/h", "/x/cfg"},
                                           EnvCase{"HomeWithoutXdg", kUnset, "/h", "/h/.config"},
                                           EnvCase{"RelativeXdgIgnored", "rel/cfg", "/h/", "/h/.config"},
                                           EnvCase{"EmptyXdgIgnored", "", "/h", "/h/.config"},
                                           EnvCase{"PasswdHome", kUnset, kUnset, kPasswd},
                                           EnvCase{"RelativeHomeIgnored", kUnset, "h", kPasswd}),
                         [](const ::testing::TestParamInfo<EnvCase>& row) {
                           return std::string(row.param.name);
                         });

// What $TMPDIR names, planted for real: only a folder nobody else can write
// into is the temporary folder; anything else falls back to the user's
// cache folder.
enum class Planted {
  Unset,
  Relative,
  Missing,
  Private,
  PrivateTrailingSlash,
  WorldWritable,
  GroupWritable,
  OtherOwner,
  LinkToPrivate,
  File
};

struct TempCase {
  const char* name;
  Planted tmpdir;
  bool keepsTmpdir;  // else <cache>/zebsdk-tmp
};

void PrintTo(const TempCase& c, std::ostream* os) {
  *os << c.name;
}

constexpr uid_t kOtherUid = 65534;

mode_t modeOf(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

class TempDirTest : public ::testing::TestWithParam<TempCase> {};

TEST_P(TempDirTest, OnlyAFolderClosedToOthersIsTheTemporaryFolder) {
  const TempCase& c = GetParam();
  if (c.tmpdir == Planted::OtherOwner && geteuid() != 0) GTEST_SKIP() << "needs root to chown";
  const std::string root = zebtest::makeTempDir("tempdir");
  const std::string cache = root + "/cache";
  setenv("XDG_CACHE_HOME", cache.c_str(), 1);
  const std::string planted = root + "/planted";
  std::string value = planted;
  switch (c.tmpdir) {
    case Planted::Unset:
      unsetenv("TMPDIR");
      break;
    case Planted::Relative:
      ASSERT_EQ(mkdir(planted.c_str(), 0700), 0);
      ASSERT_EQ(chdir(root.c_str()), 0);
      value = "planted";
      break;
    case Planted::Missing:
      break;
    case Planted::Private:
    case Planted::PrivateTrailingSlash:
      ASSERT_EQ(mkdir(planted.c_str(), 0755), 0);
      if (c.tmpdir == Planted::PrivateTrailingSlash) value += "/";
      break;
    case Planted::WorldWritable:
    case Planted::GroupWritable:
      ASSERT_EQ(mkdir(planted.c_str(), 0700), 0);
      ASSERT_EQ(chmod(planted.c_str(), c.tmpdir == Planted::WorldWritable ? 01777 : 0770), 0);
      break;
    case Planted::OtherOwner:
      ASSERT_EQ(mkdir(planted.c_str(), 0700), 0);
      ASSERT_EQ(chown(planted.c_str(), kOtherUid, kOtherUid), 0);
      break;
    case Planted::LinkToPrivate:
      ASSERT_EQ(mkdir((root + "/real").c_str(), 0700), 0);
      ASSERT_EQ(symlink((root + "/real").c_str(), planted.c_str()), 0);
      break;
    case Planted::File:
      ASSERT_EQ(close(creat(planted.c_str(), 0600)), 0);
      break;
  }
  if (c.tmpdir != Planted::Unset) setenv("TMPDIR", value.c_str(), 1);

  const std::string expected = c.keepsTmpdir ? planted : cache + "/zebsdk-tmp";
  EXPECT_EQ(zebutil::getTempDir(), expected);
  if (!c.keepsTmpdir) {
    EXPECT_TRUE(S_ISDIR(modeOf(expected)));
    EXPECT_EQ(modeOf(expected) & 07777, 0700u);
  }
  // Computed once: later changes do not show.
  setenv("TMPDIR", root.c_str(), 1);
  EXPECT_EQ(zebutil::getTempDir(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Tmpdir, TempDirTest,
    ::testing::Values(TempCase{"Unset", Planted::Unset, false},
                      TempCase{"Relative", Planted::Relative, false},
                      TempCase{"Missing", Planted::Missing, false},
                      TempCase{"Private", Planted::Private, true},
                      TempCase{"PrivateTrailingSlash", Planted::PrivateTrailingSlash, true},
                      TempCase{"WorldWritable", Planted::WorldWritable, false},
                      TempCase{"GroupWritable", Planted::GroupWritable, false},
                      TempCase{"OwnedByAnotherUser", Planted::OtherOwner, false},
                      TempCase{"LinkToAPrivateFolder", Planted::LinkToPrivate, false},
                      TempCase{"File", Planted::File, false}),
    [](const ::testing::TestParamInfo<TempCase>& row) { return std::string(row.param.name); });

// Without XDG_CACHE_HOME the cache folder is $HOME/.cache; a cache folder
// another user planted first gives no temporary folder at all rather than
// one that user controls.
TEST(TempDirCacheTest, FallsBackToHomeCache) {
  const std::string home = zebtest::makeTempDir("home");
  setenv("HOME", home.c_str(), 1);
  unsetenv("XDG_CACHE_HOME");
  setenv("TMPDIR", "/tmp", 1);  // shared: never the temporary folder
  EXPECT_EQ(zebutil::getTempDir(), home + "/.cache/zebsdk-tmp");
}

TEST(TempDirCacheTest, ACacheFolderOfAnotherUserGivesNone) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to chown";
  const std::string cache = zebtest::makeTempDir("cache");
  ASSERT_EQ(mkdir((cache + "/zebsdk-tmp").c_str(), 0700), 0);
  ASSERT_EQ(chown((cache + "/zebsdk-tmp").c_str(), kOtherUid, kOtherUid), 0);
  setenv("XDG_CACHE_HOME", cache.c_str(), 1);
  unsetenv("TMPDIR");
  EXPECT_EQ(zebutil::getTempDir(), "");
}

// The owner that counts is the effective user: a process running with
// another effective user id than its real one (set-user-id, or a service
// that switched) trusts only that user's folders.
ZEBTEST_CHILD(tempDirUnderAnotherEffectiveUser) {
  if (seteuid(kOtherUid) != 0) {
    zebtest::tellParent("seteuid failed");
    return 1;
  }
  zebtest::tellParent(zebutil::getTempDir());
  // Back to root before the exit: the leak checker's tracer needs its rights.
  return seteuid(0) == 0 ? 0 : 2;
}

TEST(TempDirOwnerTest, TheEffectiveUserIsTheOwnerThatCounts) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to change the effective user";
  // The other user must reach the folders: the private root is opened for
  // searching, not listing.
  ASSERT_EQ(chmod(zebtest::privateRoot().c_str(), 0711), 0);
  const std::string theirs = zebtest::makeTempDir("theirs");
  const std::string rootOwned = zebtest::makeTempDir("rootowned");
  const std::string cache = zebtest::makeTempDir("cache");
  for (const std::string& dir : {theirs, cache}) ASSERT_EQ(chown(dir.c_str(), kOtherUid, kOtherUid), 0);
  setenv("XDG_CACHE_HOME", cache.c_str(), 1);
  const struct {
    std::string tmpdir, expected;
  } rows[] = {{theirs, theirs}, {rootOwned, cache + "/zebsdk-tmp"}};
  for (const auto& row : rows) {
    setenv("TMPDIR", row.tmpdir.c_str(), 1);
    auto child = zebtest::ChildProcess::start("tempDirUnderAnotherEffectiveUser");
    EXPECT_EQ(child.readLine(), row.expected);
    EXPECT_EQ(child.wait(), 0);
  }
}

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
