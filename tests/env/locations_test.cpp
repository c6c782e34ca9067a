// Database locations: the layout under the private profile, which texts are
// cached and how, path comparison, the stored path type, and the guards for
// unknown base folders and a temporary tree others could have planted.
// Every test case runs in its own process, so the cached texts start empty.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "env/zeb_env.h"
#include "support/child.h"
#include "support/internal_support.h"
#include "support/isolation.h"

namespace zebsdk {
namespace {

namespace fs = std::filesystem;
using zebtest::SettingsStore;

// A uid without a passwd entry, so no home folder can be found for it.
constexpr uid_t kUnusedUid = 54321;

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}
std::string appDataRoot() {
  return env("XDG_CONFIG_HOME") + "/halvorn";
}
std::string tempRoot() {
  return env("TMPDIR") + "/zebsdkbak";
}

bool isDir(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path) << bytes;
}

class LocationsTest : public ::testing::Test {
 protected:
  void SetUp() override { zebtest::resetHostFakes(); }
};

TEST_F(LocationsTest, LayoutUnderTheProfile) {
  const std::string dbDir = appDataRoot() + "/tessaro/addons/data/win-i386/zebhub/zebsdkdb/";
  EXPECT_EQ(ZEBEnv::getDefaultDbDir(), dbDir);
  EXPECT_EQ(ZEBEnv::getPriorityDbPath(), dbDir + "zebsdkpriortydb");
  // The default and priority folders are not created here.
  EXPECT_FALSE(fs::exists(appDataRoot()));

  const std::string suiteRoot = appDataRoot() + "/studio9/zebsdkbak";
  EXPECT_EQ(ZEBEnv::getBackupRootDir(false), suiteRoot);
  EXPECT_EQ(ZEBEnv::getBackupDbPath(), suiteRoot + "/bak");
  EXPECT_EQ(ZEBEnv::getPreviousBackupFilePath(), suiteRoot + "/bak~/mdbx.dat");
  EXPECT_TRUE(isDir(suiteRoot + "/bak"));
  EXPECT_TRUE(isDir(suiteRoot + "/bak~"));

  EXPECT_EQ(ZEBEnv::getTempBackupDbPath(), tempRoot() + "/bak");
  for (const std::string& dir : {tempRoot(), tempRoot() + "/bak"}) {
    struct stat st;
    ASSERT_EQ(lstat(dir.c_str(), &st), 0) << dir;
    EXPECT_EQ(st.st_mode & 0777, 0700u) << dir;
  }

  // A backup folder inside the priority folder exists only once that does.
  const std::string priority = ZEBEnv::getPriorityDbPath();
  EXPECT_EQ(ZEBEnv::getBackupDir(priority.c_str(), false), "");
  EXPECT_EQ(ZEBEnv::getBackupFilePath(priority.c_str(), false), "");
  EXPECT_FALSE(fs::exists(priority));
  fs::create_directories(priority);
  EXPECT_EQ(ZEBEnv::getBackupFilePath(priority.c_str(), false), priority + "/bak/mdbx.dat");
  EXPECT_TRUE(isDir(priority + "/bak"));
  EXPECT_EQ(ZEBEnv::getBackupDir(nullptr, true), "");
}

TEST_F(LocationsTest, HeldTextsAreComputedAgainOnlyWhileEmpty) {
  // A file where the application-data root belongs: the suite backup root
  // cannot be made, so the held texts stay empty.
  writeFile(appDataRoot(), "x");
  EXPECT_EQ(ZEBEnv::getBackupDbPath(), "");
  EXPECT_EQ(ZEBEnv::getPreviousBackupFilePath(), "");

  fs::remove(appDataRoot());
  const std::string bak = appDataRoot() + "/studio9/zebsdkbak/bak";
  EXPECT_EQ(ZEBEnv::getPreviousBackupFilePath(), appDataRoot() + "/studio9/zebsdkbak/bak~/mdbx.dat");
  EXPECT_EQ(ZEBEnv::getBackupDbPath(), bak);

  // Once filled, the text stays and nothing is made again.
  fs::remove_all(appDataRoot());
  EXPECT_EQ(ZEBEnv::getBackupDbPath(), bak);
  EXPECT_FALSE(fs::exists(bak));
  // getBackupRootDir is not cached: it makes its folder at every call.
  ZEBEnv::getBackupRootDir(false);
  EXPECT_TRUE(isDir(appDataRoot() + "/studio9/zebsdkbak"));
}

TEST_F(LocationsTest, IsSamePath) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"/a/b", "/a/b", true},   {"\\a\\b", "/a/b", true}, {"/a/b", "/A/b", false},
      {"/a/b", "/a/b/", false}, {"", "/a", false},        {"/a", "", false},
      {nullptr, "/a", false},   {"", "", false},          {"/a/b", "/a/c", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ZEBEnv::isSamePath(c.a, c.b), c.same) << (c.a ? c.a : "null") << " vs " << c.b;
  }
  EXPECT_TRUE(ZEBEnv::isPriorityDbPath(ZEBEnv::getPriorityDbPath().c_str()));
  EXPECT_TRUE(ZEBEnv::isBackupDbPath(ZEBEnv::getBackupDbPath().c_str()));
  EXPECT_TRUE(ZEBEnv::isTempBackupDbPath(ZEBEnv::getTempBackupDbPath().c_str()));
  EXPECT_FALSE(ZEBEnv::isTempBackupDbPath(ZEBEnv::getBackupDbPath().c_str()));
}

TEST_F(LocationsTest, SetUsedDbPathTypeStoresAndLogsTheType) {
  SettingsStore::instance().set("zebsdklog", ConfigValue::makeInt32(1));
  zebtest::HostEnvironment host;
  ASSERT_TRUE(ZEBEnv::isInfoLogOn());  // read once, before the store is cleared below
  std::string backslashed = ZEBEnv::getTempBackupDbPath();
  for (char& c : backslashed) {
    if (c == '/') c = '\\';
  }
  struct Case {
    std::string path;
    int32_t type;
  } cases[] = {
      {ZEBEnv::getPriorityDbPath(), PriorityDb},
      {ZEBEnv::getBackupDbPath(), BackupDb},
      {ZEBEnv::getTempBackupDbPath(), TempBackupDb},
      {backslashed, PriorityDb},  // compared as written, not normalized
      {ZEBEnv::getBackupDbPath() + "/", PriorityDb},
      {zebtest::makeTempDir("elsewhere"), PriorityDb},
      {"", PriorityDb},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    zebtest::LogRecorder::instance().clear();
    SettingsStore::instance().clear();
    EXPECT_EQ(ZEBEnv::setUsedDbPathType(c.path.c_str()), c.type);
    auto writes = SettingsStore::instance().writes();
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].first, "db_path_type");
    EXPECT_EQ(writes[0].second.type, ConfigValueType::Int32);
    EXPECT_EQ(writes[0].second.payload.int32Value, c.type);
    EXPECT_EQ(zebtest::LogRecorder::instance().count(
                  "ZEBEnv::setUsedDbPathType", "dbPath=" + c.path + ", dbType=" + std::to_string(c.type)),
              1u)
        << zebtest::LogRecorder::instance().dump();
  }

  SettingsStore::instance().clear();
  zebtest::LogRecorder::instance().clear();
  EXPECT_EQ(ZEBEnv::setUsedDbPathType(nullptr), PriorityDb);
  EXPECT_TRUE(SettingsStore::instance().writes().empty());
  EXPECT_TRUE(zebtest::LogRecorder::instance().lines().empty());
}

TEST_F(LocationsTest, GetUsedDbPathFollowsTheSettingAtEveryCall) {
  zebtest::HostEnvironment host;
  const std::string suiteRoot = appDataRoot() + "/studio9/zebsdkbak";
  EXPECT_EQ(ZEBEnv::getUsedDbPath(), ZEBEnv::getPriorityDbPath());  // absent: 0
  EXPECT_FALSE(fs::exists(suiteRoot));

  SettingsStore::instance().set("db_path_type", ConfigValue::makeInt32(BackupDb));
  EXPECT_EQ(ZEBEnv::getUsedDbPath(), suiteRoot + "/bak");
  EXPECT_TRUE(isDir(suiteRoot + "/bak"));

  SettingsStore::instance().set("db_path_type", ConfigValue::makeInt32(TempBackupDb));
  EXPECT_EQ(ZEBEnv::getUsedDbPath(), tempRoot() + "/bak");

  SettingsStore::instance().set("db_path_type", ConfigValue::makeInt32(5));
  EXPECT_EQ(ZEBEnv::getUsedDbPath(), ZEBEnv::getPriorityDbPath());

  // A path obtained here and stored back keeps its type.
  SettingsStore::instance().set("db_path_type", ConfigValue::makeInt32(TempBackupDb));
  EXPECT_EQ(ZEBEnv::setUsedDbPathType(ZEBEnv::getUsedDbPath().c_str()), TempBackupDb);
}

TEST_F(LocationsTest, GetDbFilePath) {
  const std::string dir = zebtest::makeTempDir("db");
  const std::string file = dir + "/mdbx.dat";
  const std::string missing = dir + "/missing";
  EXPECT_EQ(ZEBEnv::getDbFilePath(missing.c_str(), false), missing + "/mdbx.dat");
  std::string backslashed = dir;
  for (char& c : backslashed) {
    if (c == '/') c = '\\';
  }
  EXPECT_EQ(ZEBEnv::getDbFilePath(backslashed.c_str(), false), file);

  EXPECT_EQ(ZEBEnv::getDbFilePath(missing.c_str(), true), "");
  EXPECT_EQ(ZEBEnv::getDbFilePath(dir.c_str(), true), "");  // no data file
  writeFile(file, "");
  EXPECT_EQ(ZEBEnv::getDbFilePath(dir.c_str(), true), "");  // empty data file
  writeFile(file, "data");
  EXPECT_EQ(ZEBEnv::getDbFilePath(dir.c_str(), true), file);
  // A folder named like the data file is not a data file.
  fs::remove(file);
  fs::create_directory(file);
  EXPECT_EQ(ZEBEnv::getDbFilePath(dir.c_str(), true), "");

  // Neither a null nor an empty folder names a file at the root.
  for (bool mustExist : {false, true}) {
    EXPECT_EQ(ZEBEnv::getDbFilePath(nullptr, mustExist), "");
    EXPECT_EQ(ZEBEnv::getDbFilePath("", mustExist), "");
  }
}

// Runs as a user without a home: every path under the application-data
// folder is "" and nothing is made at the file-system root.
ZEBTEST_CHILD(noHome) {
  unsetenv("HOME");
  unsetenv("XDG_CONFIG_HOME");
  if (setgid(kUnusedUid) != 0 || setuid(kUnusedUid) != 0) return 2;
  const std::string results[] = {
      ZEBEnv::getDefaultDbDir(),       ZEBEnv::getPriorityDbPath(),         ZEBEnv::getBackupRootDir(false),
      ZEBEnv::getBackupDbPath(),       ZEBEnv::getPreviousBackupFilePath(), ZEBEnv::getUsedDbPath(),
      ZEBEnv::getBackupDir("", false),
  };
  std::string line;
  for (const std::string& r : results) line += "[" + r + "]";
  zebtest::tellParent(line);
  zebtest::tellParent(ZEBEnv::isPriorityDbPath("") ? "same" : "differs");
  return 0;
}

TEST_F(LocationsTest, UnknownApplicationDataFolderGivesEmptyPathsAndCreatesNothing) {
  auto child = zebtest::ChildProcess::start("noHome");
  EXPECT_EQ(child.readLine(), "[][][][][][][]");
  EXPECT_EQ(child.readLine(), "differs");
  EXPECT_EQ(child.wait(), 0);
  for (const char* name : {"/tessaro", "/halvorn", "/studio9", "/zebsdkbak"}) EXPECT_FALSE(fs::exists(name));
}

TEST_F(LocationsTest, PlantedTemporaryBackupRootIsUnavailable) {
  zebtest::HostEnvironment host;
  enum Plant { RootSymlink, RootForeignOwner, RootOpenToOthers, BakSymlink };
  for (Plant plant : {RootSymlink, RootForeignOwner, RootOpenToOthers, BakSymlink}) {
    SCOPED_TRACE(plant);
    zebtest::LogRecorder::instance().clear();
    const std::string target = zebtest::makeTempDir("target");
    fs::remove_all(tempRoot());
    switch (plant) {
      case RootSymlink:
        fs::create_directory_symlink(target, tempRoot());
        break;
      case RootForeignOwner:
        fs::create_directory(tempRoot());
        ASSERT_EQ(chown(tempRoot().c_str(), kUnusedUid, kUnusedUid), 0);
        break;
      case RootOpenToOthers:
        fs::create_directory(tempRoot());
        ASSERT_EQ(chmod(tempRoot().c_str(), 0777), 0);
        break;
      case BakSymlink:
        fs::create_directory(tempRoot());
        ASSERT_EQ(chmod(tempRoot().c_str(), 0700), 0);
        fs::create_directory_symlink(target, tempRoot() + "/bak");
        break;
    }
    if (plant != BakSymlink) {
      EXPECT_EQ(ZEBEnv::getBackupRootDir(true), "");
    }
    EXPECT_EQ(ZEBEnv::getBackupDir(tempRoot().c_str(), false), "");
    EXPECT_EQ(ZEBEnv::getBackupFilePath(tempRoot().c_str(), false), "");
    EXPECT_EQ(ZEBEnv::getTempBackupDbPath(), "");
    EXPECT_TRUE(fs::is_empty(target));
    // The refusal names the folder and what is wrong with it.
    const std::string why[] = {
        tempRoot() + " is a symbolic link", tempRoot() + " is owned by user " + std::to_string(kUnusedUid),
        tempRoot() + " is writable by group or others", tempRoot() + "/bak is a symbolic link"};
    EXPECT_TRUE(zebtest::LogRecorder::instance().contains("", "refused: " + why[plant]))
        << zebtest::LogRecorder::instance().dump();
  }
  // Once the plant is gone the held text is computed again.
  fs::remove_all(tempRoot());
  EXPECT_EQ(ZEBEnv::getTempBackupDbPath(), tempRoot() + "/bak");
}

}  // namespace
}  // namespace zebsdk
