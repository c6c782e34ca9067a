// ZEBMishapMgr: putting a backup into place, the retry after a failed open,
// the backup folder chosen per folder in use and process kind, and the
// process marker.
#include <gtest/gtest.h>

#include "env/zeb_env.h"
#include "recovery/recovery_rig.h"
#include "recovery/zeb_mishap_mgr.h"
#include "recovery/zeb_restore.h"
#include "storage/kmd_db.h"
#include "support/child.h"
#include "support/isolation.h"
#include "util/zebutil.h"

namespace recoverytest {
namespace {

using zebsdk::ZEBMishapMgr;
using zebsdk::ZEBRestore;
using zebtest::LogRecorder;

// Runs in the test's own process rather than through runAs. A usable suite backup is in place, so
// the refusals cannot come from the lack of a source, and both report values stay "0" because
// neither step is entered.
TEST(MishapTest, NonSuiteProcessNeitherRestoresNorRetries) {
  Rig rig;
  const Layout l = Layout::get();
  ASSERT_TRUE(makeDb(l.suiteBak, {{"k", "suite"}}));
  openDamagedPriority(rig, l);
  ZEBMishapMgr mgr;
  EXPECT_FALSE(mgr.restoreDbFile(l.priority.c_str()));
  EXPECT_FALSE(mgr.retryOpenDb(rig.db()));
  EXPECT_EQ(rig.report("is_perform_restore"), "0");
  EXPECT_EQ(rig.report("is_switch"), "0");
  // The damaged bytes are still there, which shows that no copy was made over the data file.
  EXPECT_TRUE(readFile(dataFile(l.priority)) == kGarbage);
}

// The marker this process holds itself does not count as another process. A second release in a
// row must do no harm, and the answer stays false before, during and after holding.
TEST(MishapTest, ProcessMarkerWithoutHolderAndReleasedTwice) {
  Rig rig;
  ZEBMishapMgr mgr;
  EXPECT_FALSE(mgr.isAnotherProcessRunning());
  mgr.createProcessMutex();
  EXPECT_FALSE(mgr.isAnotherProcessRunning());
  mgr.releaseProcessMutex();
  mgr.releaseProcessMutex();
  EXPECT_FALSE(mgr.isAnotherProcessRunning());
}

// Restore, then switch, then nothing: each runs once per process.
ZEBTEST_CHILD(retryOncePerProcess) {
  Rig rig;
  const Layout l = Layout::get();
  CHILD_CHECK(makeDb(l.suiteBak, {{"k", "suite"}}));
  // The backup has to exist before this, and the failed open leaves the database in the state a
  // host would hand to retryOpenDb.
  openDamagedPriority(rig, l);
  ZEBMishapMgr mgr;
  mgr.createProcessMutex();
  CHILD_CHECK(!mgr.isAnotherProcessRunning());

  // The first call spends the restore: is_perform_restore becomes "2" for success, the switch
  // stays at "0", and the value from the suite backup is readable through the same database
  // object.
  CHILD_CHECK(mgr.retryOpenDb(rig.db()));
  CHILD_EQ(rig.report("is_perform_restore"), std::string("2"));
  CHILD_EQ(rig.report("is_switch"), std::string("0"));
  CHILD_EQ(readOpen(rig.db(), "k"), std::string("suite"));
  CHILD_CHECK(LogRecorder::instance().contains("ZEBMishapMgr::retryOpenDb", "performRestore success"));

  CHILD_CHECK(mgr.retryOpenDb(rig.db()));  // restore spent: switches to suite bak
  CHILD_EQ(rig.report("is_perform_restore"), std::string("1"));
  CHILD_EQ(rig.report("is_switch"), std::string("2"));
  // The switch opens the backup folder itself, so the database in use now has another name;
  // nothing is copied for it.
  CHILD_EQ(std::string(rig.db()->dbName()), l.suiteBak);

  // With the restore and the switch both spent, the call fails and is_switch drops from "2" to
  // "1", tried without success.
  CHILD_CHECK(!mgr.retryOpenDb(rig.db()));
  CHILD_EQ(rig.report("is_switch"), std::string("1"));
  // The logged 0 shows that the third call was not refused because of another process.
  CHILD_CHECK(LogRecorder::instance().contains("ZEBMishapMgr::retryOpenDb",
                                               "try switch db, isAnotherProcessRunning=0"));
  return childStatus();
}

// The once-per-process state needs a fresh process, and the executable name gives the child its
// suite process kind.
TEST(MishapTest, RetryRestoresThenSwitchesOnlyOncePerProcess) {
  const ChildResult r = runAs("tessaro", "retryOncePerProcess");
  EXPECT_EQ(r.code, 0) << r.output;
}

// Holds the process marker until told to go.
ZEBTEST_CHILD(holdMarker) {
  Rig rig;
  ZEBMishapMgr mgr;
  mgr.createProcessMutex();
  // Sent only after the marker is taken, so a parent that reads "ready" can start the next process
  // without a race. "another" means someone else already held it.
  zebtest::tellParent(mgr.isAnotherProcessRunning() ? "another" : "ready");
  zebtest::hearParent();
  return 0;
}

// Holds the process marker and has the priority database open, as a suite
// process using the store does.
ZEBTEST_CHILD(holdMarkerAndStore) {
  Rig rig;
  ZEBMishapMgr mgr;
  mgr.createProcessMutex();
  // Lives until the routine returns, so the database stays open for as long as hearParent blocks.
  zebsdk::KMdDb db;
  const bool opened = db.openDb(Layout::get().priority.c_str());
  zebtest::tellParent(mgr.isAnotherProcessRunning() || !opened ? "another" : "ready");
  zebtest::hearParent();
  return 0;
}

// Expects its parent to have a holder of the marker running already. The database it opens is
// healthy, so whatever is refused here is refused because of that other process and not because of
// damage.
ZEBTEST_CHILD(retryWhileAnotherRuns) {
  Rig rig;
  const Layout l = Layout::get();
  CHILD_CHECK(makeDb(l.suiteBak, {{"k", "suite"}}));
  // Taken before this process opens the database, so the comparison at the end also covers what
  // the open itself might write.
  const std::string before = readFile(dataFile(l.priority));
  CHILD_CHECK(rig.db()->openDb(l.priority.c_str()));
  ZEBMishapMgr mgr;
  mgr.createProcessMutex();
  CHILD_CHECK(mgr.isAnotherProcessRunning());
  CHILD_CHECK(!mgr.retryOpenDb(rig.db()));
  // "1" means the restore was entered but did not succeed. The switch stays at "0", although its
  // log line is written with isAnotherProcessRunning=1.
  CHILD_EQ(rig.report("is_perform_restore"), std::string("1"));
  CHILD_EQ(rig.report("is_switch"), std::string("0"));
  CHILD_CHECK(LogRecorder::instance().contains("ZEBMishapMgr::retryOpenDb",
                                               "try switch db, isAnotherProcessRunning=1"));
  CHILD_CHECK(LogRecorder::instance().contains("ZEBRestore::performRestore",
                                               "database in use by another process, not restored"));
  // The refusal comes before any copying begins, so the start line must be absent.
  CHILD_CHECK(!LogRecorder::instance().contains("ZEBRestore::performRestore", "start to restore"));
  // The database the other process may be using is untouched.
  CHILD_EQ(readFile(dataFile(l.priority)), before);
  CHILD_CHECK(!exists(ZEBRestore::keptAsidePath(l.priority.c_str())));
  return childStatus();
}

// The order matters: the database is made before the holder opens it, "ready" is read before the
// second child starts, and "go" is sent only once that child has ended. Otherwise the retry could
// run with no other process present.
TEST(MishapTest, RetryWhileAnotherSuiteProcessRunsTouchesNothing) {
  Rig rig;
  const Layout l = Layout::get();
  ASSERT_TRUE(makeDb(l.priority, {{"k", "live"}}));
  auto other = zebtest::ChildProcess::start("holdMarkerAndStore", {}, zebtest::exeCopyNamed("tessaro"));
  ASSERT_EQ(other.readLine(), "ready");
  const ChildResult r = runAs("tessaro", "retryWhileAnotherRuns");
  EXPECT_EQ(r.code, 0) << r.output;
  other.writeLine("go");
  EXPECT_EQ(other.wait(), 0);
  // Read after the holder has exited, through a new open, to show that the live data outlasted
  // both processes.
  EXPECT_EQ(readDb(l.priority, "k"), "live");
}

ZEBTEST_CHILD(restoreIntoMissingFolder) {
  Rig rig;
  const Layout l = Layout::get();
  CHILD_CHECK(makeDb(l.suiteBak, {{"k", "suite"}}));
  // Layout::get created this folder, so it has to be removed afterwards for the restore to meet a
  // missing one.
  zebtest::removeTree(l.priority);
  ZEBMishapMgr mgr;
  CHILD_CHECK(mgr.restoreDbFile(l.priority.c_str()));
  CHILD_EQ(readDb(l.priority, "k"), std::string("suite"));
  CHILD_CHECK(LogRecorder::instance().contains("ZEBMishapMgr::restoreDbFile", "resetDbFile success"));
  // The backup must still be readable: a restore copies it and does not move it.
  CHILD_EQ(readDb(l.suiteBak, "k"), std::string("suite"));
  return childStatus();
}

TEST(MishapTest, RestoreDbFileIntoAMissingFolder) {
  const ChildResult r = runAs("tessaro", "restoreIntoMissingFolder");
  EXPECT_EQ(r.code, 0) << r.output;
}

// A missing data file restored from the backups: a newest backup whose
// newest commit is lost to random bytes over its meta page (it opens, from
// the commit before) is passed over for bak~.
ZEBTEST_CHILD(restoreMissingFilePassesOverADamagedBackup) {
  Rig rig;
  const Layout l = Layout::get();
  // makeDb writes the pairs in key order, k before z, so the newest commit is the one for z. After
  // the damage k still reads "suite" from the commit before, and a restore from this backup would
  // be told apart by that value.
  CHILD_CHECK(makeDb(l.suiteBak, {{"k", "suite"}, {"z", "the last commit"}}));
  randomizeNewestMeta(dataFile(l.suiteBak));
  CHILD_CHECK(makeDb(l.suitePrev, {{"k", "previous"}}));
  zebtest::removeTree(l.priority);
  ZEBMishapMgr mgr;
  CHILD_CHECK(mgr.restoreDbFile(l.priority.c_str()));
  // "previous" can only come from suitePrev; "suite" here would mean the damaged backup had been
  // accepted because it opens.
  CHILD_EQ(readDb(l.priority, "k"), std::string("previous"));
  CHILD_CHECK(
      LogRecorder::instance().contains("ZEBMishapMgr::restoreDbFile", "passed over, path=" + l.suiteBak));
  return childStatus();
}

TEST(MishapTest, RestoreOfAMissingDataFilePassesOverADamagedBackup) {
  const ChildResult r = runAs("tessaro", "restoreMissingFilePassesOverADamagedBackup");
  EXPECT_EQ(r.code, 0) << r.output;
}

// No makeDb call comes first, so none of the backup folders holds a database to restore from.
ZEBTEST_CHILD(restoreDbFileWithoutCandidates) {
  Rig rig;
  const Layout l = Layout::get();
  ZEBMishapMgr mgr;
  CHILD_CHECK(!mgr.restoreDbFile(l.priority.c_str()));
  return childStatus();
}

TEST(MishapTest, RestoreDbFileWithoutAnyBackupFails) {
  const ChildResult r = runAs("tessaro", "restoreDbFileWithoutCandidates");
  EXPECT_EQ(r.code, 0) << r.output;
}

// Prints "row=backupPath" for each folder in use.
ZEBTEST_CHILD(printBackupPaths) {
  Rig rig;
  const Layout l = Layout::get();
  const std::string other = zebtest::makeTempDir("other");
  const std::pair<const char*, std::string> rows[] = {
      {"priority", l.priority}, {"backup", l.suiteBak}, {"temp", l.tempBak}, {"other", other}};
  for (const auto& [row, folder] : rows) {
    // A new manager for each row, so a path chosen for one folder cannot carry over to the next.
    ZEBMishapMgr mgr;
    rig.db()->closeDb();
    CHILD_CHECK(rig.db()->openDb(folder.c_str()));
    // Cleared so that the check below finds the line of this row and not that of an earlier one.
    LogRecorder::instance().clear();
    mgr.updateBackupPath(rig.db());
    CHILD_CHECK(LogRecorder::instance().contains("ZEBMishapMgr::updateBackupPath",
                                                 "backup path=" + mgr.backupPath()));
    // The row name keeps the line from being empty when the path is. runAs stops reading at an
    // empty line, so a bare path would cut off the output there.
    zebtest::tellParent(std::string(row) + "=" + mgr.backupPath());
  }
  return childStatus();
}

// The expected text is built from the parent's layout, so parent and child must resolve to the
// same folders.
TEST(MishapTest, BackupPathFollowsFolderInUseAndProcessKind) {
  Rig rig;
  const Layout l = Layout::get();
  struct Case {
    const char* exe;
    std::string expected;
  };
  // For the first two names, the priority folder is backed up to the suite root, and the suite
  // backup goes back to the priority folder. The third uses the temp root for both and has no path
  // when it already runs from the temp backup. A folder outside the layout gives an empty path for
  // each name.
  const Case cases[] = {
      {"tessaro",
       "priority=" + l.suiteRoot + "\nbackup=" + l.priority + "\ntemp=" + l.suiteRoot + "\nother=\n"},
      {"notepad",
       "priority=" + l.suiteRoot + "\nbackup=" + l.priority + "\ntemp=" + l.suiteRoot + "\nother=\n"},
      {"tessarocloudsvr", "priority=" + l.tempRoot + "\nbackup=" + l.tempRoot + "\ntemp=\nother=\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.exe);
    const ChildResult r = runAs(c.exe, "printBackupPaths");
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_EQ(r.output, c.expected);
  }
}

}  // namespace
}  // namespace recoverytest
