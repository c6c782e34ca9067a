// Backups whose flush or rename the system refuses, through the platform
// layer's system-call table: the copies already on disk stay whole, nothing
// half-made is left behind, and the next backup once the system recovers
// is a good one.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "faults/seam_fakes.h"
#include "recovery/recovery_rig.h"
#include "recovery/zeb_mishap_mgr.h"
#include "support/isolation.h"

namespace recoverytest {
namespace {

using zebtest::LogRecorder;
using zebutil::Syscalls;
using zebutil::syscalls;

// A database open at the priority folder holding k=v1, a current backup
// holding "old" and a previous one holding "older".
class SeamBackupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    l_ = Layout::get();
    ASSERT_TRUE(makeDb(l_.priority, {{"k", "v1"}}));
    ASSERT_TRUE(makeDb(l_.suiteBak, {{"k", "old"}}));
    ASSERT_TRUE(makeDb(l_.suitePrev, {{"k", "older"}}));
    ASSERT_TRUE(rig_.db()->openDb(l_.priority.c_str()));
    mgr_.updateBackupPath(rig_.db());
    ASSERT_EQ(mgr_.backupPath(), l_.suiteRoot);
  }
  std::string current() { return readDb(l_.suiteBak, "k"); }
  std::string previous() { return readDb(l_.suitePrev, "k"); }
  bool leftovers() { return exists(dataFile(l_.suiteBak) + ".new"); }

  Rig rig_;
  Layout l_;
  zebsdk::ZEBMishapMgr mgr_;
};

TEST_F(SeamBackupTest, RefusedFlushKeepsBothCopiesAndLeavesNoHalfMadeOne) {
  {
    // Every flush fails: the rotation's and the new copy's.
    seamtest::Refusal<Syscalls::Fsync> failing(syscalls().fsync, &seamtest::failingFsync, EIO);
    mgr_.takeBackup();
    EXPECT_GT(seamtest::refusals(), 0) << "the backup never asked for a flush";
  }
  EXPECT_TRUE(mgr_.backedUp());
  EXPECT_EQ(current(), "old") << logDump();
  EXPECT_EQ(previous(), "older");
  EXPECT_FALSE(leftovers());
  EXPECT_TRUE(LogRecorder::instance().contains("ZEBBackup::dbBackup", "backup not put in place"))
      << logDump();
  EXPECT_TRUE(LogRecorder::instance().contains("ZEBBackup::dbBackup", "result=0"));
  EXPECT_TRUE(LogRecorder::instance().contains("ZEBBackup::firstBackup", "end, result=0"));
}

TEST_F(SeamBackupTest, RefusedRotationKeepsThePreviousCopyAndStillBacksUp) {
  {
    // Only the rename onto the previous copy fails.
    seamtest::Refusal<Syscalls::Rename> failing(syscalls().rename, &seamtest::failingRename, EIO, "bak~");
    mgr_.takeBackup();
    EXPECT_EQ(seamtest::refusals(), 1);
  }
  EXPECT_EQ(previous(), "older") << logDump();
  EXPECT_EQ(current(), "v1");
  EXPECT_FALSE(leftovers());
  EXPECT_TRUE(LogRecorder::instance().contains("ZEBBackup::firstBackup", "end, result=0")) << logDump();
  EXPECT_TRUE(LogRecorder::instance().contains("ZEBBackup::dbBackup", "result=1"));
}

TEST_F(SeamBackupTest, RefusedRenameOfTheNewCopyKeepsTheOldOne) {
  for (const int error : {EIO, ENOSPC, EXDEV}) {
    SCOPED_TRACE(error);
    LogRecorder::instance().clear();
    {
      seamtest::Refusal<Syscalls::Rename> failing(syscalls().rename, &seamtest::failingRename, error,
                                                  dataFile(l_.suiteBak));
      zebsdk::ZEBMishapMgr mgr;
      mgr.updateBackupPath(rig_.db());
      mgr.takeBackup();
      EXPECT_GT(seamtest::refusals(), 0);
    }
    EXPECT_FALSE(leftovers());
    EXPECT_TRUE(LogRecorder::instance().contains("ZEBBackup::dbBackup", "result=0")) << logDump();
    // The old current copy went to the previous one first (each manager's
    // first backup rotates), or stayed: either way it is not lost.
    EXPECT_TRUE(current() == "old" || previous() == "old") << current() << " / " << previous();
  }
  // The system recovered: the next backup is a good one.
  zebsdk::ZEBMishapMgr mgr;
  mgr.updateBackupPath(rig_.db());
  mgr.takeBackup();
  EXPECT_EQ(current(), "v1") << logDump();
}

// Writes of the new copy that the file system refuses, on a store several
// times larger than the pipe the copy goes through: the backup ends (the
// engine's copy is never left waiting on a drain that stopped), nothing
// half-made stays, the copies on disk are untouched, and the next backup
// once the system recovers is a good one.
TEST_F(SeamBackupTest, RefusedWritesOfTheNewCopyEndTheBackupAndKeepBothCopies) {
  const std::string big(1000, 'x');
  for (int i = 0; i < 8000; ++i) {
    ASSERT_TRUE(rig_.db()->setValue("t", ("big" + std::to_string(i)).c_str(), big.c_str(), false));
  }
  rig_.db()->flushAll();
  for (const int error : {ENOSPC, EIO, EFBIG, EDQUOT}) {
    SCOPED_TRACE(error);
    LogRecorder::instance().clear();
    {
      seamtest::Refusal<Syscalls::Write> failing(syscalls().write, &seamtest::failingWrite, error, ".new");
      zebsdk::ZEBMishapMgr mgr;
      mgr.updateBackupPath(rig_.db());
      mgr.takeBackup();
      EXPECT_GT(seamtest::refusals(), 0) << "the copy was not written through the platform layer";
    }
    EXPECT_FALSE(leftovers());
    EXPECT_TRUE(LogRecorder::instance().contains("KMdDb::backupDb", "write the copy")) << logDump();
    EXPECT_TRUE(LogRecorder::instance().contains("ZEBBackup::dbBackup", "result=0"));
    EXPECT_TRUE(current() == "old" || previous() == "old") << current() << " / " << previous();
  }
  zebsdk::ZEBMishapMgr mgr;
  mgr.updateBackupPath(rig_.db());
  mgr.takeBackup();
  EXPECT_EQ(current(), "v1") << logDump();
  EXPECT_EQ(readDb(l_.suiteBak, "big7999"), big);
}

}  // namespace
}  // namespace recoverytest
