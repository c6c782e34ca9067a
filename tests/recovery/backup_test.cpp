// Backups: when one is due, what a backup leaves in the backup folders, the
// first-of-run rotation, failures that must keep the previous copy, the
// cloud processes' own folder, the last backup at shutdown.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "env/zeb_env.h"
#include "recovery/recovery_rig.h"
#include "recovery/zeb_backup.h"
#include "recovery/zeb_mishap_mgr.h"
#include "report/config_value_ops.h"
#include "storage/kmd_damage.h"
#include "support/child.h"
#include "support/isolation.h"
#include "util/zebutil.h"

namespace recoverytest {
namespace {

using zebsdk::ZEBMishapMgr;
using zebtest::LogRecorder;
using zebtest::SettingsStore;

constexpr int64_t kCycleMs = 20 * 60000;  // "db_backup_cycles" unset

int64_t storedTime(const char* key) {
  auto v = SettingsStore::instance().get(key);
  return v ? zebsdk::toInt64(*v) : -1;
}

TEST(BackupDueTest, StoredTimeDecides) {
  Rig rig;
  const int64_t now = zebutil::getCurrentTimeMs();
  struct Case {
    const char* name;
    std::optional<ConfigValue> stored;
    bool due;
    bool resetToInt32Zero;
  };
  const Case cases[] = {
      {"never backed up", std::nullopt, true, false},
      {"zero", ConfigValue::makeInt32(0), true, false},
      {"negative", ConfigValue::makeInt64(-5), true, false},
      {"a minute ago", ConfigValue::makeInt64(now - 60000), false, false},
      {"just inside the cycle", ConfigValue::makeInt64(now + 60000 - kCycleMs), false, false},
      {"beyond the cycle", ConfigValue::makeInt64(now - kCycleMs - 1000), true, false},
      {"in the future", ConfigValue::makeInt64(now + 3600000), false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SettingsStore::instance().clear();
    SettingsStore::instance().set("zebsdklog", ConfigValue::makeInt32(1));
    if (c.stored) SettingsStore::instance().set("backuptime", *c.stored);
    ZEBMishapMgr mgr;
    EXPECT_EQ(mgr.isBackupDue(), c.due);
    if (c.resetToInt32Zero) {
      auto v = SettingsStore::instance().get("backuptime");
      ASSERT_TRUE(v);
      EXPECT_EQ(v->type, ConfigValueType::Int32);
      EXPECT_EQ(v->payload.int32Value, 0);
      EXPECT_TRUE(mgr.isBackupDue());  // the period starts again at once
    }
    EXPECT_TRUE(SettingsStore::instance().get("tempbackuptime") == std::nullopt);
  }
}

TEST(BackupDueTest, EqualToNowIsNotDue) {
  Rig rig;
  SettingsStore::instance().set("backuptime", ConfigValue::makeInt64(zebutil::getCurrentTimeMs()));
  EXPECT_FALSE(ZEBMishapMgr().isBackupDue());
}

// A database open at the priority folder and a manager whose backups go to
// the suite backup root.
class BackupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    l_ = Layout::get();
    ASSERT_TRUE(makeDb(l_.priority, {{"k", "v1"}}));
    ASSERT_TRUE(rig_.db()->openDb(l_.priority.c_str()));
    mgr_.updateBackupPath(rig_.db());
    ASSERT_EQ(mgr_.backupPath(), l_.suiteRoot);
  }
  void put(const std::string& value) { ASSERT_TRUE(rig_.db()->setValue("t", "k", value.c_str(), true)); }
  std::string current() { return readDb(l_.suiteBak, "k"); }
  std::string previous() { return readDb(l_.suitePrev, "k"); }

  Rig rig_;
  Layout l_;
  ZEBMishapMgr mgr_;
};

TEST_F(BackupTest, BackupIsACompleteOwnerOnlyCopy) {
  const int64_t before = zebutil::getCurrentTimeMs();
  mgr_.takeBackup();
  EXPECT_TRUE(mgr_.backedUp());
  EXPECT_EQ(current(), "v1");
#if !defined(_WIN32)  // Windows has no mode bits: the profile's ACL keeps it private
  EXPECT_EQ(modeOf(dataFile(l_.suiteBak)), 0600);
#endif
  EXPECT_FALSE(exists(dataFile(l_.suiteBak) + ".new"));
  EXPECT_FALSE(exists(dataFile(l_.suiteBak) + ".new.copy"));
  const int64_t stamp = storedTime("backuptime");
  EXPECT_GE(stamp, before);
  EXPECT_LE(stamp, zebutil::getCurrentTimeMs());
  EXPECT_TRUE(LogRecorder::instance().contains("ZEBBackup::dbBackup", "result=1")) << logDump();
}

// The store's newest commit lost to random bytes over its meta page (the
// engine opens the one before it, and the copy's own read-back passes): its
// copy must not replace the good backup, and the store is marked.
TEST_F(BackupTest, AStoreThatFailsItsCheckNeverReplacesTheBackup) {
  mgr_.takeBackup();
  ASSERT_EQ(current(), "v1");
  put("v2");
  put("v3");
  rig_.db()->closeDb();
  randomizeNewestMeta(dataFile(l_.priority));
  ASSERT_TRUE(rig_.db()->openDb(l_.priority.c_str()));
  ASSERT_EQ(readOpen(rig_.db(), "k"), "v2") << "the engine opened the commit before the damaged one";
  const std::string good = readFile(dataFile(l_.suiteBak));
  mgr_.takeBackup();
  EXPECT_EQ(readFile(dataFile(l_.suiteBak)), good);
  EXPECT_TRUE(
      LogRecorder::instance().contains("ZEBBackup::dbBackup", "backup skipped, the store fails its check"))
      << logDump();
  EXPECT_TRUE(zebsdk::isMarkedDamaged(l_.priority));
}

TEST_F(BackupTest, FirstBackupOfARunRotatesOnce) {
  ASSERT_TRUE(makeDb(l_.suiteBak, {{"k", "old"}}));
  ASSERT_TRUE(makeDb(l_.suitePrev, {{"k", "older"}}));
  mgr_.takeBackup();
  EXPECT_EQ(previous(), "old");
  EXPECT_EQ(current(), "v1");
  put("v2");
  mgr_.takeBackup();
  EXPECT_EQ(previous(), "old");
  EXPECT_EQ(current(), "v2");
  EXPECT_EQ(LogRecorder::instance().count("ZEBBackup::firstBackup", "start, from="), 1u);
}

TEST_F(BackupTest, FailedCopyKeepsBothCopiesAndPostponesRotation) {
  ASSERT_TRUE(makeDb(l_.suiteBak, {{"k", "old"}}));
  ASSERT_TRUE(makeDb(l_.suitePrev, {{"k", "older"}}));
  writeBytes(dataFile(l_.suiteBak) + ".new", "stale leftover");
  setBackupFails(rig_.poison(), true);
  mgr_.takeBackup();
  EXPECT_TRUE(mgr_.backedUp());
  EXPECT_GT(storedTime("backuptime"), 0);  // not retried before the next period
  EXPECT_EQ(current(), "old");
  EXPECT_EQ(previous(), "older");
  EXPECT_FALSE(exists(dataFile(l_.suiteBak) + ".new"));
  EXPECT_TRUE(LogRecorder::instance().contains("ZEBBackup::dbBackup", "result=0"));

  // The first copy that succeeds is the one that rotates.
  setBackupFails(rig_.poison(), false);
  mgr_.takeBackup();
  EXPECT_EQ(previous(), "old");
  EXPECT_EQ(current(), "v1");
}

TEST_F(BackupTest, DamagedBackupFilesGiveDefinedResults) {
  struct Case {
    const char* name;
    std::function<void(const std::string& file)> damage;
    const char* currentAfter;
    const char* previousAfter;
  };
  const Case cases[] = {
      {"current missing", [](const std::string&) {}, "v1", "older"},
      {"current empty", [](const std::string& f) { writeBytes(f, ""); }, "v1", "older"},
      // Short enough for the engine to take it for a new, empty database.
      {"current cut short",
       [](const std::string& f) {
         writeBytes(f, readFile(f.substr(0, f.rfind('/')) + "/../bak~/mdbx.dat").substr(0, 100));
       },
       "v1", "older"},
      {"current garbage", [](const std::string& f) { writeBytes(f, std::string(64 * 1024, 'x')); }, "v1",
       "older"},
      {"a folder in place of the current file",
       [](const std::string& f) { EXPECT_TRUE(zebutil::mkpath(f.c_str())); }, "<none>", "older"},
      {"a folder in place of the new copy",
       [](const std::string& f) { EXPECT_TRUE(zebutil::mkpath((f + ".new").c_str())); }, "<none>", "older"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zebtest::removeTree(l_.suiteBak);
    zebtest::removeTree(l_.suitePrev);
    ASSERT_TRUE(makeDb(l_.suitePrev, {{"k", "older"}}));
    ASSERT_TRUE(zebutil::ensureDir(l_.suiteBak.c_str()));
    c.damage(dataFile(l_.suiteBak));
    ZEBMishapMgr mgr;
    mgr.updateBackupPath(rig_.db());
    mgr.takeBackup();
    EXPECT_EQ(current(), c.currentAfter);
    EXPECT_EQ(previous(), c.previousAfter);
    // The backup folder is still usable by the next run's backup or restore.
    EXPECT_FALSE(exists(dataFile(l_.suiteBak) + ".new.copy"));
  }
}

TEST_F(BackupTest, EmptyBackupPathMeansNoBackup) {
  const std::string other = zebtest::makeTempDir("other");
  rig_.db()->closeDb();
  ASSERT_TRUE(rig_.db()->openDb(other.c_str()));
  mgr_.updateBackupPath(rig_.db());
  ASSERT_EQ(mgr_.backupPath(), "");
  mgr_.takeBackup();
  mgr_.finishBackup();
  EXPECT_FALSE(mgr_.backedUp());
  EXPECT_FALSE(exists(dataFile(l_.suiteBak)));
  EXPECT_EQ(storedTime("backuptime"), -1);
}

TEST_F(BackupTest, CanBackupIgnoresTheSchedule) {
  SettingsStore::instance().set("backuptime", ConfigValue::makeInt64(zebutil::getCurrentTimeMs() - 1000));
  EXPECT_TRUE(mgr_.canBackup());
  EXPECT_FALSE(mgr_.isBackupNeeded());  // not a suite process, and not due
}

// Both tests run the manager's test write, whose failure counts; they stop
// at the first false, so isBackupNeeded gets to the write only in a suite
// process (this test process is none).
TEST_F(BackupTest, TheBackupTestsRunTheTestWriteOnceTheyGetToIt) {
  ASSERT_TRUE(rig_.db()->setValue(kPoisonTable, kPoisonKey, "1", true));
  const int32_t before = rig_.manager()->writeFailCount();
  EXPECT_FALSE(mgr_.isBackupNeeded());
  EXPECT_EQ(rig_.manager()->writeFailCount(), before);
  EXPECT_FALSE(mgr_.canBackup());
  EXPECT_EQ(rig_.manager()->writeFailCount(), before + 1);
}

ZEBTEST_CHILD(cloudBackups) {
  Rig rig;
  const Layout l = Layout::get();
  CHILD_CHECK(makeDb(l.priority, {{"k", "v1"}}));
  CHILD_CHECK(makeDb(l.suiteBak, {{"k", "old"}}));
  CHILD_CHECK(makeDb(l.suitePrev, {{"k", "older"}}));
  const std::string suiteBefore = readFile(dataFile(l.suiteBak));
  const std::string prevBefore = readFile(dataFile(l.suitePrev));
  CHILD_CHECK(rig.db()->openDb(l.priority.c_str()));
  ZEBMishapMgr mgr;
  mgr.updateBackupPath(rig.db());
  CHILD_EQ(mgr.backupPath(), l.tempRoot);
  mgr.takeBackup();
  mgr.takeBackup();
  CHILD_EQ(readDb(l.tempBak, "k"), std::string("v1"));
#if !defined(_WIN32)  // Windows has no mode bits: the temporary folder's ACL keeps it private
  CHILD_EQ(modeOf(dataFile(l.tempBak)), 0600);
#endif
  CHILD_EQ(readFile(dataFile(l.suiteBak)), suiteBefore);
  CHILD_EQ(readFile(dataFile(l.suitePrev)), prevBefore);
  CHILD_CHECK(!LogRecorder::instance().contains("ZEBBackup::firstBackup", ""));
  CHILD_CHECK(SettingsStore::instance().get("tempbackuptime").has_value());
  CHILD_CHECK(!SettingsStore::instance().get("backuptime").has_value());

#if !defined(_WIN32)  // a folder others may write to is a POSIX mode
  // Once others may write into the temporary backup folder, nothing more is
  // written there.
  const std::string before = readFile(dataFile(l.tempBak));
  CHILD_CHECK(rig.db()->setValue("t", "k", "v2", true));
  CHILD_CHECK(chmod(l.tempBak.c_str(), 0777) == 0);
  mgr.takeBackup();
  CHILD_EQ(readFile(dataFile(l.tempBak)), before);
#endif
  return childStatus();
}

TEST(CloudBackupTest, CloudBacksUpToTheTemporaryFolderAndNeverRotates) {
  const ChildResult r = runAs("tessarocloudsvr", "cloudBackups");
  EXPECT_EQ(r.code, 0) << r.output;
}

// args[0]: "due", "notdue" or "taken" (a backup already taken this run).
ZEBTEST_CHILD(finishBackup) {
  Rig rig;
  const Layout l = Layout::get();
  CHILD_CHECK(makeDb(l.priority, {{"k", "v1"}}));
  CHILD_CHECK(rig.db()->openDb(l.priority.c_str()));
  ZEBMishapMgr mgr;
  mgr.updateBackupPath(rig.db());
  const std::string mode = args.at(0);
  if (mode == "notdue") {
    SettingsStore::instance().set("backuptime", ConfigValue::makeInt64(zebutil::getCurrentTimeMs() - 1000));
  }
  if (mode == "taken") {
    mgr.takeBackup();
    CHILD_CHECK(rig.db()->setValue("t", "k", "v2", true));
    SettingsStore::instance().erase("backuptime");  // due again
  }
  CHILD_CHECK(mgr.isBackupNeeded() == (mode != "notdue"));
  mgr.finishBackup();
  zebtest::tellParent("backup=" + readDb(l.suiteBak, "k"));
  return childStatus();
}

TEST(FinishBackupTest, LastBackupOnlyWhenDueAndNoneTaken) {
  const std::pair<const char*, const char*> cases[] = {
      {"due", "backup=v1\n"}, {"notdue", "backup=<none>\n"}, {"taken", "backup=v1\n"}};
  for (const auto& [mode, expected] : cases) {
    SCOPED_TRACE(mode);
    zebtest::removeTree(Layout::get().suiteBak);
    const ChildResult r = runAs("tessaro", "finishBackup", {mode});
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_EQ(r.output, expected);
  }
}

}  // namespace
}  // namespace recoverytest
