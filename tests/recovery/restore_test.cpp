// ZEBRestore: candidate lists, the in-place rebuild and the switch. Suite
// behaviour runs in children started as the suite's main program.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "env/zeb_env.h"
#include "recovery/recovery_rig.h"
#include "recovery/zeb_restore.h"
#include "storage/kmd_db.h"
#include "support/child.h"
#include "support/page_damage.h"
#include "util/zebutil.h"
#if !defined(_WIN32)
#include <cerrno>

#include "util/syscalls_posix.h"
#endif

namespace recoverytest {
namespace {

using zebsdk::ZEBRestore;
using zebtest::LogRecorder;
using zebtest::SettingsStore;

std::string foreignSpelling(std::string path) {
  for (char& c : path) c = c == '/' ? '\\' : c;
  return path;
}

// Not a database, and too long for the engine to take it for a new one.

std::map<std::string, std::string> poisoned(const std::string& value) {
  return {{"k", value}, {kPoisonKey, "1"}};
}

TEST(RestoreCandidatesTest, OrderFollowsTheFolderInUse) {
  Rig rig;
  const Layout l = Layout::get();
  for (const std::string* f : {&l.priority, &l.priorityBak, &l.suiteBak, &l.suitePrev, &l.tempBak}) {
    ASSERT_TRUE(makeDb(*f, {{"k", *f}}));
  }
  struct Case {
    int pathType;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {0, {l.priority, l.suiteBak, l.tempBak, l.suitePrev, l.priorityBak}},
      {1, {l.suiteBak, l.priorityBak, l.tempBak, l.suitePrev}},
      {2, {l.tempBak, l.suiteBak, l.priorityBak, l.suitePrev}},
      {7, {l.priority, l.suiteBak, l.tempBak, l.suitePrev, l.priorityBak}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pathType);
    SettingsStore::instance().set("db_path_type", ConfigValue::makeInt32(c.pathType));
    EXPECT_EQ(ZEBRestore().restoreCandidates(), c.expected);
  }
  SettingsStore::instance().set("db_path_type", ConfigValue::makeInt32(0));
  EXPECT_EQ(ZEBRestore().switchCandidates(), (std::vector<std::string>{l.priority, l.suiteBak, l.tempBak}));
}

TEST(RestoreCandidatesTest, TriedUnusableAndSharedFoldersAreLeftOut) {
  Rig rig;
  const Layout l = Layout::get();
  ASSERT_TRUE(makeDb(l.suiteBak, {{"k", "suite"}}));
  ASSERT_TRUE(makeDb(l.tempBak, {{"k", "temp"}}));
  writeBytes(dataFile(l.suitePrev), "");                          // empty data file
  EXPECT_TRUE(zebutil::mkpath(dataFile(l.priorityBak).c_str()));  // a folder in place of the file
  writeBytes(dataFile(l.priority), kGarbage);                     // damaged but not empty: still offered

  ZEBRestore restore;
  EXPECT_EQ(restore.restoreCandidates(), (std::vector<std::string>{l.priority, l.suiteBak, l.tempBak}));
  // The same folder in another spelling counts as tried.
  restore.addTriedPath(foreignSpelling(l.suiteBak).c_str());
  restore.addTriedPath(l.suiteBak.c_str());
  restore.addTriedPath(nullptr);
  EXPECT_EQ(restore.triedPaths(), std::vector<std::string>{l.suiteBak});
  EXPECT_FALSE(restore.isCandidate(l.suiteBak.c_str()));
  EXPECT_EQ(restore.restoreCandidates(), (std::vector<std::string>{l.priority, l.tempBak}));

  // A temporary backup folder others may write to is never offered.
  ASSERT_EQ(chmod(l.tempBak.c_str(), 0777), 0);
  EXPECT_EQ(restore.restoreCandidates(), std::vector<std::string>{l.priority});
  EXPECT_EQ(restore.switchCandidates(), std::vector<std::string>{l.priority});
}

TEST(RestoreTest, NonSuiteProcessChangesNothing) {
  Rig rig;
  const Layout l = Layout::get();
  ASSERT_TRUE(makeDb(l.suiteBak, {{"k", "suite"}}));
  writeBytes(dataFile(l.priority), kGarbage);
  ZEBRestore restore;
  EXPECT_FALSE(restore.performRestore(rig.db()));
  EXPECT_FALSE(restore.switchDb(rig.db()));
  EXPECT_TRUE(readFile(dataFile(l.priority)) == kGarbage);
  EXPECT_FALSE(exists(ZEBRestore::keptAsidePath(l.priority.c_str())));
}

// Priority folder damaged; suite bak holds a copy that opens but cannot be
// written and carries a fresh stamp; suite bak~ holds a good one.
ZEBTEST_CHILD(restoreSkipsUnwritableCopy) {
  Rig rig;
  const Layout l = Layout::get();
  // The copy's stamp is fresh: unless it is aged first, the test write is
  // skipped and the unwritable copy would be taken.
  CHILD_CHECK(makeDb(l.suiteBak, poisoned("suite"), true));
  CHILD_CHECK(makeDb(l.suitePrev, {{"k", "previous"}}));
  writeBytes(dataFile(l.priority), kGarbage);
  writeBytes(ZEBRestore::keptAsidePath(l.priority.c_str()), "an older failure");
  rig.db()->openDb(l.priority.c_str());

  ZEBRestore restore;
  restore.addTriedPath(l.priority.c_str());
  CHILD_CHECK(restore.performRestore(rig.db()));
  CHILD_EQ(std::string(rig.db()->dbName()), l.priority);
  CHILD_EQ(readOpen(rig.db(), "k"), std::string("previous"));
  CHILD_CHECK(rig.db()->isValid());
  // The unwritable copy is only remembered as tried: it stays for a person
  // or a later run.
  CHILD_EQ(restore.triedPaths(), (std::vector<std::string>{l.priority, l.suiteBak}));
  CHILD_EQ(readDb(l.suiteBak, "k"), std::string("suite"));
  CHILD_EQ(readDb(l.suitePrev, "k"), std::string("previous"));
  // The damaged file is kept aside; an older kept file is never deleted.
  CHILD_EQ(readFile(ZEBRestore::keptAsidePath(l.priority.c_str())), std::string("an older failure"));
  bool keptNewest = false;
  for (const auto& entry :
       std::filesystem::directory_iterator(std::filesystem::path(l.priority).parent_path())) {
    const std::string name = entry.path().string();
    if (name.rfind(ZEBRestore::keptAsidePath(l.priority.c_str()) + ".", 0) == 0 && readFile(name) == kGarbage)
      keptNewest = true;
  }
  CHILD_CHECK(keptNewest);
  auto& log = LogRecorder::instance();
  CHILD_CHECK(log.contains("ZEBRestore::performRestore", "start to restore, dest db path=" + l.priority));
  CHILD_CHECK(log.contains(
      "ZEBRestore::performRestore",
      "reopen or trywritedb failed, clear db path=" + l.priority + ", clear restore db path=" + l.suiteBak));
  CHILD_CHECK(log.contains(
      "ZEBRestore::performRestore",
      "reopen and trywritedb success, db path=" + l.priority + ", from restore db path=" + l.suitePrev));
  CHILD_CHECK(
      log.contains("ZEBRestore::performRestore", "kept at " + ZEBRestore::keptAsidePath(l.priority.c_str())));
  // Once per process.
  CHILD_CHECK(!restore.performRestore(rig.db()));
  return childStatus();
}

TEST(RestoreTest, UnwritableCopyIsSkippedAndKeptGoodOneRestored) {
  const ChildResult r = runAs("tessaro", "restoreSkipsUnwritableCopy");
  EXPECT_EQ(r.code, 0) << r.output;
}

#if !defined(_WIN32)  // the move is refused through the POSIX system-call table
int renameAcrossDevices(int, const char*, int, const char*, unsigned) {
  errno = EXDEV;
  return -1;
}

// The damaged data file cannot be moved aside (another file system under the
// folder's parent): it must not be deleted, so nothing is restored.
ZEBTEST_CHILD(restoreWhenTheDataFileCannotBeKeptAside) {
  Rig rig;
  const Layout l = Layout::get();
  CHILD_CHECK(makeDb(l.suiteBak, {{"k", "suite"}}));
  openDamagedPriority(rig, l);
  zebutil::ScopedSyscall<zebutil::Syscalls::Renameat2> refused(zebutil::syscalls().renameat2,
                                                               &renameAcrossDevices);
  ZEBRestore restore;
  restore.addTriedPath(l.priority.c_str());
  CHILD_CHECK(!restore.performRestore(rig.db()));
  CHILD_CHECK(readFile(dataFile(l.priority)) == kGarbage);
  CHILD_CHECK(!exists(ZEBRestore::keptAsidePath(l.priority.c_str())));
  CHILD_EQ(readDb(l.suiteBak, "k"), std::string("suite"));
  auto& log = LogRecorder::instance();
  CHILD_CHECK(log.contains(
      "ZEBRestore::performRestore",
      "the data file cannot be kept aside, not restored, the store stays as it is, path=" + l.priority));
  CHILD_CHECK(!log.contains("ZEBRestore::performRestore", "start to restore"));
  return childStatus();
}

TEST(RestoreTest, ADataFileThatCannotBeKeptAsideIsNeverDeleted) {
  const ChildResult r = runAs("tessaro", "restoreWhenTheDataFileCannotBeKeptAside");
  EXPECT_EQ(r.code, 0) << r.output;
}
#endif

// Damage a backup may carry that its open and a test write do not see.
enum class BackupDamage { SubDatabasePages, NewestMetaRandom };

// The newest backup (suite bak) damaged inside, bak~ good: the damaged one
// must be passed over, and the log says which one served.
ZEBTEST_CHILD(restorePassesOverADamagedNewestBackup) {
  Rig rig;
  const Layout l = Layout::get();
  const auto kind = static_cast<BackupDamage>(std::stoi(args.at(0)));
  // The cases share one profile: each starts from no store and no backup.
  for (const std::string* f : {&l.priority, &l.suiteBak, &l.suitePrev}) {
    std::filesystem::remove_all(*f);
    std::filesystem::remove(*f + ".checked");
  }
  const std::string pattern = "<damaged-backup-pattern-31c7>";
  std::map<std::string, std::string> values = {{"k", "suite"}};
  if (kind == BackupDamage::SubDatabasePages) {
    for (int i = 0; i < 40; ++i) values["p" + std::to_string(i)] = zebtest::patternedValue(i, pattern);
  }
  values["z"] = "the last commit";
  CHILD_CHECK(makeDb(l.suiteBak, values));
  if (kind == BackupDamage::SubDatabasePages) {
    CHILD_CHECK(zebtest::damagePagesHolding(dataFile(l.suiteBak), pattern) > 0);
  } else {
    randomizeNewestMeta(dataFile(l.suiteBak));
  }
  const std::string damagedBak = readFile(dataFile(l.suiteBak));
  CHILD_CHECK(makeDb(l.suitePrev, {{"k", "previous"}}));
  openDamagedPriority(rig, l);
  ZEBRestore restore;
  restore.addTriedPath(l.priority.c_str());
  CHILD_CHECK(restore.performRestore(rig.db()));
  CHILD_EQ(readOpen(rig.db(), "k"), std::string("previous"));
  CHILD_CHECK(readFile(dataFile(l.suiteBak)) == damagedBak);  // passed over, never changed
  auto& log = LogRecorder::instance();
  CHILD_CHECK(log.contains("ZEBRestore::performRestore", "passed over, restore db path=" + l.suiteBak));
  CHILD_CHECK(log.contains("ZEBRestore::performRestore", "from restore db path=" + l.suitePrev));
  return childStatus();
}

TEST(RestoreTest, EveryBackupIsCheckedAndADamagedNewestOneIsPassedOver) {
  for (const BackupDamage kind : {BackupDamage::SubDatabasePages, BackupDamage::NewestMetaRandom}) {
    SCOPED_TRACE(static_cast<int>(kind));
    const ChildResult r =
        runAs("tessaro", "restorePassesOverADamagedNewestBackup", {std::to_string(static_cast<int>(kind))});
    EXPECT_EQ(r.code, 0) << r.output;
  }
}

ZEBTEST_CHILD(restoreWithoutBackups) {
  Rig rig;
  const Layout l = Layout::get();
  openDamagedPriority(rig, l);
  ZEBRestore restore;
  restore.addTriedPath(l.priority.c_str());
  CHILD_CHECK(restore.performRestore(rig.db()));
  CHILD_EQ(readOpen(rig.db(), "k"), std::string("<none>"));
  const std::string aside = ZEBRestore::keptAsidePath(l.priority.c_str());
  CHILD_CHECK(readFile(aside) == kGarbage);
  auto& log = LogRecorder::instance();
  CHILD_CHECK(log.contains("ZEBRestore::performRestore", "start to restore, dest db path=" + l.priority));
  CHILD_CHECK(log.contains("ZEBRestore::performRestore", "end to restore, dest db path=" + l.priority));
  CHILD_CHECK(log.contains("ZEBRestore::performRestore", "started empty, failed data file kept at " + aside));
  return childStatus();
}

TEST(RestoreTest, WithoutBackupsStartsEmptyAndKeepsTheDamagedFile) {
  const ChildResult r = runAs("tessaro", "restoreWithoutBackups");
  EXPECT_EQ(r.code, 0) << r.output;
}

// Holds the database at args[0] open until told to go.
ZEBTEST_CHILD(holdDatabase) {
  zebsdk::KMdDb db;
  if (!db.openDb(args.at(0).c_str())) return 2;
  zebtest::tellParent("ready");
  zebtest::hearParent();
  db.closeDb();
  return 0;
}

ZEBTEST_CHILD(restoreWhileFilesInUse) {
  Rig rig;
  const Layout l = Layout::get();
  CHILD_CHECK(makeDb(l.suiteBak, {{"k", "suite"}}));
  const std::string before = readFile(dataFile(l.priority));
  CHILD_CHECK(rig.db()->openDb(l.priority.c_str()));
  ZEBRestore restore;
  restore.addTriedPath(l.priority.c_str());
  CHILD_CHECK(!restore.performRestore(rig.db()));
  // Nothing was deleted, and the data file is back in its place.
  CHILD_EQ(readFile(dataFile(l.priority)), before);
  CHILD_CHECK(!exists(ZEBRestore::keptAsidePath(l.priority.c_str())));
  return childStatus();
}

TEST(RestoreTest, FilesInUseElsewhereAreLeftInPlace) {
  Rig rig;
  const Layout l = Layout::get();
  ASSERT_TRUE(makeDb(l.priority, {{"k", "live"}}));
  auto holder = zebtest::ChildProcess::start("holdDatabase", {l.priority});
  ASSERT_EQ(holder.readLine(), "ready");
  const ChildResult r = runAs("tessaro", "restoreWhileFilesInUse");
  EXPECT_EQ(r.code, 0) << r.output;
  holder.writeLine("go");
  EXPECT_EQ(holder.wait(), 0);
  EXPECT_EQ(readDb(l.priority, "k"), "live");
}

ZEBTEST_CHILD(switchSkipsTriedAndUnwritable) {
  Rig rig;
  const Layout l = Layout::get();
  writeBytes(dataFile(l.priority), kGarbage);
  CHILD_CHECK(makeDb(l.suiteBak, poisoned("suite"), true));  // opens, fresh stamp, cannot write
  CHILD_CHECK(makeDb(l.tempBak, {{"k", "temp"}}));
  rig.db()->openDb(l.priority.c_str());
  ZEBRestore restore;
  restore.addTriedPath(l.priority.c_str());
  CHILD_CHECK(restore.switchDb(rig.db()));
  CHILD_EQ(std::string(rig.db()->dbName()), l.tempBak);
  CHILD_EQ(readOpen(rig.db(), "k"), std::string("temp"));
  CHILD_CHECK(LogRecorder::instance().contains(
      "ZEBRestore::switchDb", "switchDb openDb and trywritedb success, db path=" + l.tempBak));
  // The folders it passed over are untouched.
  CHILD_CHECK(readFile(dataFile(l.priority)) == kGarbage);
  CHILD_CHECK(!restore.switchDb(rig.db()));
  return childStatus();
}

TEST(SwitchTest, OpensTheFirstWritableLiveFolder) {
  const ChildResult r = runAs("tessaro", "switchSkipsTriedAndUnwritable");
  EXPECT_EQ(r.code, 0) << r.output;
}

// The suite bak folder opens and takes a write, but its newest commit is
// lost to random bytes over its meta page: the switch passes over it.
ZEBTEST_CHILD(switchPassesOverAFolderThatFailsItsCheck) {
  Rig rig;
  const Layout l = Layout::get();
  writeBytes(dataFile(l.priority), kGarbage);
  CHILD_CHECK(makeDb(l.suiteBak, {{"k", "suite"}, {"z", "the last commit"}}));
  randomizeNewestMeta(dataFile(l.suiteBak));
  const std::string damaged = readFile(dataFile(l.suiteBak));
  CHILD_CHECK(makeDb(l.tempBak, {{"k", "temp"}}));
  rig.db()->openDb(l.priority.c_str());
  ZEBRestore restore;
  restore.addTriedPath(l.priority.c_str());
  CHILD_CHECK(restore.switchDb(rig.db()));
  CHILD_EQ(std::string(rig.db()->dbName()), l.tempBak);
  CHILD_CHECK(LogRecorder::instance().contains("ZEBRestore::switchDb", l.suiteBak + " fails its check"));
  CHILD_CHECK(readFile(dataFile(l.suiteBak)) == damaged);
  return childStatus();
}

TEST(SwitchTest, AFolderThatFailsItsCheckIsPassedOver) {
  const ChildResult r = runAs("tessaro", "switchPassesOverAFolderThatFailsItsCheck");
  EXPECT_EQ(r.code, 0) << r.output;
}

ZEBTEST_CHILD(switchWithNothingToOpen) {
  Rig rig;
  const Layout l = Layout::get();
  openDamagedPriority(rig, l);
  ZEBRestore restore;
  restore.addTriedPath(l.priority.c_str());
  CHILD_CHECK(!restore.switchDb(rig.db()));
  CHILD_CHECK(LogRecorder::instance().contains("ZEBRestore::switchDb", "end to switch db, failed"));
  CHILD_CHECK(readFile(dataFile(l.priority)) == kGarbage);
  return childStatus();
}

TEST(SwitchTest, NothingToOpenFailsAndLogs) {
  const ChildResult r = runAs("tessaro", "switchWithNothingToOpen");
  EXPECT_EQ(r.code, 0) << r.output;
}

}  // namespace
}  // namespace recoverytest
