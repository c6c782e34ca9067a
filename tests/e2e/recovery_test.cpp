// Recovery seen by a suite program: a damaged or missing priority database
// is rebuilt from the suite backup with every key the backup holds, the
// failing file is kept for inspection, backups are never consumed, and a
// folder that cannot be rebuilt is given up for another one.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "e2e/e2e_host.h"

namespace zebtest {
namespace e2e {
namespace {

const std::vector<std::pair<std::string, std::string>> kPairs = {{"alpha", "1"},
                                                                 {"beta", "two"},
                                                                 {"gamma", std::string(3000, 'g')},
                                                                 {"delta/nested key", "\xc3\xa9t\xc3\xa9"}};
constexpr const char* kSub = "prefs";

int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

struct Damage {
  const char* name;
  std::function<void(const std::string& file)> apply;
  // Where the failure shows: true when the data file is refused at the open
  // (rebuilt after it), false when it is missing before the open.
  bool failsOpen;
};

void zeroMetaPages(const std::string& file) {
  std::string bytes = readBytes(file);
  // The engine's meta pages are its first three pages; 64 KiB covers any
  // page size it uses for a small store.
  bytes.replace(0, std::min<size_t>(bytes.size(), 3 * 65536), std::min<size_t>(bytes.size(), 3 * 65536),
                '\0');
  writeBytes(file, bytes);
}

const Damage kDamages[] = {
    {"Garbage", [](const std::string& f) { writeBytes(f, std::string(256 * 1024, '\xa5')); }, true},
    {"TruncatedToOnePage", [](const std::string& f) { writeBytes(f, readBytes(f).substr(0, 4096)); }, true},
    {"TooShortForMetaPages", [](const std::string& f) { writeBytes(f, "not a database"); }, true},
    {"ZeroedMetaPages", zeroMetaPages, true},
    {"DirectoryInItsPlace",
     [](const std::string& f) {
       std::filesystem::remove(f);
       std::filesystem::create_directories(f + "/inner");
       writeBytes(f + "/inner/note", "keep me");
     },
     true},
    {"Deleted", [](const std::string& f) { std::filesystem::remove(f); }, false},
    {"Empty", [](const std::string& f) { writeBytes(f, ""); }, false},
};

void PrintTo(const Damage& d, std::ostream* os) {
  *os << d.name;
}

class E2eDamagedPriorityDatabase : public ::testing::TestWithParam<Damage> {};

TEST_P(E2eDamagedPriorityDatabase, IsRebuiltFromTheSuiteBackup) {
  seedWithBackup(kPairs, {"after backup", "lost"}, kSub);
  const std::string file = dataFile(priorityDir());
  GetParam().apply(file);
  const std::string backupBefore = readBytes(dataFile(suiteBakDir()));
  ASSERT_FALSE(backupBefore.empty());

  const int64_t damagedAt = nowMs();
  Host host = Host::start("tessaro");
  const std::string log = host.logDump();
  EXPECT_EQ(host.dbName(), priorityDir());
  // The copy carries the seeding run's stamp, still fresh: the rebuilt
  // database must have been written all the same.
  const auto stamp = host.get(kStampSubDb, kStampKey);
  ASSERT_TRUE(stamp.has_value());
  EXPECT_GE(std::atoll(stamp->c_str()), damagedAt) << log;
  for (const auto& p : kPairs) EXPECT_EQ(host.get(kSub, p.first), p.second) << p.first << "\n" << log;
  EXPECT_EQ(host.get(kSub, "after backup"), std::nullopt);
  EXPECT_TRUE(host.logged("ZEBDbManager::initPriorityDb", "initDb end, bOpen=1, dbName=" + priorityDir()))
      << log;
  if (GetParam().failsOpen) {
    // A folder in the data file's place counts as a missing data file: it
    // is moved aside before the open, which then finds the copy.
    EXPECT_TRUE(host.logged("ZEBMishapMgr::retryOpenDb", "performRestore success") ||
                host.logged("ZEBMishapMgr::restoreDbFile", "resetDbFile success"))
        << log;
    // What failed is kept beside the folder, not deleted.
    EXPECT_TRUE(exists(keptAside(priorityDir()))) << log;
    if (std::filesystem::is_directory(keptAside(priorityDir()))) {
      EXPECT_EQ(readBytes(keptAside(priorityDir()) + "/inner/note"), "keep me");
    }
  } else {
    EXPECT_TRUE(host.logged("ZEBMishapMgr::restoreDbFile", "resetDbFile success")) << log;
    EXPECT_FALSE(host.logged("ZEBDbManager::initPriorityDb", "open or trywritedb db failed")) << log;
  }
  EXPECT_FALSE(host.logged("ZEBRestore::switchDb", "start to switch db")) << log;
  // The rebuilt database is writable and the backup it came from untouched.
  EXPECT_TRUE(host.set(kSub, "new", "n"));
  EXPECT_EQ(readBytes(dataFile(suiteBakDir())), backupBefore);
  EXPECT_EQ(host.setting("db_path_type"), "0");
  EXPECT_EQ(host.quit(), 0);
}

INSTANTIATE_TEST_SUITE_P(Kinds, E2eDamagedPriorityDatabase, ::testing::ValuesIn(kDamages),
                         [](const ::testing::TestParamInfo<Damage>& row) { return row.param.name; });

// The newest backup is damaged too: it is tried, found bad, left in place,
// and the previous copy in bak~ brings back what it holds.
TEST(E2eRecovery, DamagedNewestBackupFallsBackToThePreviousCopy) {
  seedWithBackup({{"old", "o"}}, {"x", "y"}, kSub);
  {
    // The first backup of this run moves the earlier copy to bak~.
    Host second = Host::start("tessaro");
    ASSERT_TRUE(second.set(kSub, "new", "n"));
    second.backupNow();
    EXPECT_EQ(second.quit(), 0);
  }
  ASSERT_TRUE(isRegularFile(dataFile(suitePrevDir())));
  const std::string garbage(128 * 1024, '\x3c');
  writeBytes(dataFile(suiteBakDir()), garbage);
  writeBytes(dataFile(priorityDir()), garbage);

  Host host = Host::start("tessaro");
  const std::string log = host.logDump();
  EXPECT_TRUE(host.logged("ZEBMishapMgr::retryOpenDb", "performRestore success")) << log;
  EXPECT_TRUE(host.logged("ZEBRestore::performRestore", "from restore db path=" + suitePrevDir())) << log;
  EXPECT_EQ(host.get(kSub, "old"), "o");
  EXPECT_EQ(host.get(kSub, "new"), std::nullopt);
  EXPECT_EQ(readBytes(dataFile(suiteBakDir())), garbage);
  EXPECT_EQ(host.quit(), 0);
}

// The priority folder cannot even be created (a file holds its name): the
// rebuild in place fails, and the run moves to the suite backup folder.
TEST(E2eRecovery, FailedRestoreIsFollowedByASwitchToTheBackupFolder) {
  seedWithBackup(kPairs, {"x", "y"}, kSub);
  removeTree(priorityDir());
  writeBytes(priorityDir(), "in the way");

  Host host = Host::start("tessaro");
  const std::string log = host.logDump();
  EXPECT_TRUE(host.logged("ZEBDbManager::initPriorityDb", "open or trywritedb db failed")) << log;
  EXPECT_TRUE(host.logged("ZEBMishapMgr::retryOpenDb", "try switch db, isAnotherProcessRunning=0")) << log;
  EXPECT_TRUE(host.logged("ZEBMishapMgr::retryOpenDb", "do switch db")) << log;
  EXPECT_TRUE(
      host.logged("ZEBRestore::switchDb", "switchDb openDb and trywritedb success, db path=" + suiteBakDir()))
      << log;
  EXPECT_TRUE(host.logged("ZEBDbManager::initPriorityDb", "initDb end, bOpen=1, dbName=" + suiteBakDir()))
      << log;
  EXPECT_EQ(host.dbName(), suiteBakDir());
  EXPECT_EQ(host.setting("db_path_type"), "1");
  for (const auto& p : kPairs) EXPECT_EQ(host.get(kSub, p.first), p.second) << p.first;
  EXPECT_TRUE(host.set(kSub, "after switch", "s"));
  EXPECT_EQ(host.quit(), 0);
  EXPECT_EQ(readBytes(priorityDir()), "in the way");

  // The next run starts at the folder it switched to.
  removeTree(priorityDir());
  Host next = Host::start("tessaro", {"db_path_type=1"});
  EXPECT_TRUE(next.logged("ZEBDbManager::initPriorityDb", "initDb start, usedDbName=" + suiteBakDir()));
  EXPECT_EQ(next.get(kSub, "after switch"), "s") << next.logDump();
  EXPECT_EQ(next.quit(), 0);
}

// Recovery runs only in the process that is alone: with another suite
// program running, the damaged folder is neither rebuilt nor switched away.
TEST(E2eRecovery, NoRebuildWhileAnotherSuiteProcessHoldsTheMarker) {
  seedWithBackup(kPairs, {"x", "y"}, kSub);
  Host other = Host::start("tessarooffice");
  ASSERT_EQ(other.get(kSub, "alpha"), "1");
  const std::string aside = keptAside(priorityDir());

  // Damage what the other process has open, through a second name for the
  // file, so the other process keeps working on its mapping.
  writeBytes(dataFile(priorityDir()) + ".tmp", std::string(256 * 1024, '\xa5'));
  std::filesystem::rename(dataFile(priorityDir()) + ".tmp", dataFile(priorityDir()));

  Host host = Host::start("tessaro");
  const std::string log = host.logDump();
  EXPECT_TRUE(host.logged("ZEBDbManager::initPriorityDb", "initDb end, bOpen=0")) << log;
  EXPECT_TRUE(host.logged("ZEBMishapMgr::retryOpenDb", "try switch db, isAnotherProcessRunning=1")) << log;
  EXPECT_FALSE(host.logged("ZEBRestore::performRestore", "start to restore")) << log;
  EXPECT_FALSE(host.logged("ZEBRestore::switchDb", "start to switch db")) << log;
  EXPECT_FALSE(exists(aside));
  EXPECT_TRUE(isRegularFile(dataFile(suiteBakDir())));
  EXPECT_EQ(host.quit(), 0);
  EXPECT_EQ(other.quit(), 0);
}

}  // namespace
}  // namespace e2e
}  // namespace zebtest
