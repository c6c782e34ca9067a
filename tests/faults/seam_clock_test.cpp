// The wall clock set back and forward in this process, through the platform
// layer's system-call table (the monotonic clock stays real): backups
// neither stall nor fire every time, a stored backup time in the future is
// reset to Int32 0 and the next due test then finds a backup due, and a
// test-write stamp in the future is overwritten with the current time. The
// same row runs on the real binary under libfaketime (clock_test.cpp); this
// one also runs under the sanitizers.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "faults/seam_fakes.h"
#include "recovery/recovery_rig.h"
#include "recovery/zeb_mishap_mgr.h"
#include "storage/writability_stamp.h"
#include "support/child.h"
#include "support/isolation.h"
#include "util/syscalls_posix.h"

namespace recoverytest {
namespace {

using zebtest::LogRecorder;
using zebtest::SettingsStore;

constexpr int64_t kDay = 86400000;

int64_t realNowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// One session's backup decision under a clock shifted by offsetMs.
struct Session {
  bool backup = false;
  ConfigValue stored{};  // "backuptime" afterwards
};

// The final step at shutdown decides on a backup from the stored time, in a
// suite process whose clock is shifted by offsetMs.
Session session(zebsdk::KDataBase* db, int64_t offsetMs) {
  seamtest::shiftWallClock(offsetMs);
  zebutil::ScopedSyscall<zebutil::Syscalls::ClockGettime> shifted(zebutil::syscalls().clockGettime,
                                                                  &seamtest::shiftedClockGettime);
  LogRecorder::instance().clear();
  zebsdk::ZEBMishapMgr mgr;
  mgr.updateBackupPath(db);
  mgr.finishBackup();
  Session s;
  s.backup = LogRecorder::instance().contains("ZEBBackup::dbBackup", "result=1");
  if (auto v = SettingsStore::instance().get("backuptime")) s.stored = *v;
  return s;
}

void storeBackupTime(int64_t ms) {
  SettingsStore::instance().set("backuptime", ConfigValue::makeInt64(ms));
}

ZEBTEST_CHILD(seamClockJumps) {
  Rig rig;
  const Layout l = Layout::get();
  CHILD_CHECK(makeDb(l.priority, {{"k", "v1"}}));
  CHILD_CHECK(rig.db()->openDb(l.priority.c_str()));
  zebsdk::KDataBase* db = rig.db();

  // A backup taken a minute ago is not due again.
  storeBackupTime(realNowMs() - 60000);
  CHILD_CHECK(!session(db, 0).backup);

  // Clock set back a day: the stored time lies in the future. It is reset
  // to Int32 0 (no backup then), and the next session finds one due.
  storeBackupTime(realNowMs());
  Session back = session(db, -kDay);
  CHILD_CHECK(!back.backup);
  CHILD_CHECK(back.stored.type == ConfigValueType::Int32);
  CHILD_EQ(back.stored.payload.int32Value, 0);
  back = session(db, -kDay);
  CHILD_CHECK(back.backup);  // backups must not stall after the clock went back
  CHILD_CHECK(back.stored.type == ConfigValueType::Int64);
  CHILD_CHECK(back.stored.payload.int64Value < realNowMs() - kDay / 2);  // the shift took effect

  // Clock set forward a day: the period has run out, a backup fires and
  // stores the (future) time; back on the real clock that time is reset
  // and the following session backs up again.
  storeBackupTime(realNowMs());
  const Session forward = session(db, kDay);
  CHILD_CHECK(forward.backup);
  CHILD_CHECK(forward.stored.type == ConfigValueType::Int64);
  CHILD_CHECK(forward.stored.payload.int64Value > realNowMs() + kDay / 2);
  const Session real = session(db, 0);
  CHILD_CHECK(!real.backup);
  CHILD_CHECK(real.stored.type == ConfigValueType::Int32);
  CHILD_CHECK(session(db, 0).backup);
  return childStatus();
}

TEST(SeamClockTest, BackupTimeAcrossClockJumps) {
  const ChildResult r = runAs("tessaro", "seamClockJumps");
  EXPECT_EQ(r.code, 0) << r.output;
}

int64_t stamp(zebsdk::KDataBase* db) {
  zebtest::Buffer b;
  if (!db->getValue(zebsdk::kStampSubDb, zebsdk::kStampKey, b.get())) return 0;
  return std::stoll(b.str());
}

TEST(SeamClockTest, StampFromTheFutureIsOverwritten) {
  Rig rig;
  const Layout l = Layout::get();
  ASSERT_TRUE(makeDb(l.priority, {{"k", "v1"}}));
  ASSERT_TRUE(rig.db()->openDb(l.priority.c_str()));
  {
    seamtest::shiftWallClock(kDay);
    zebutil::ScopedSyscall<zebutil::Syscalls::ClockGettime> shifted(zebutil::syscalls().clockGettime,
                                                                    &seamtest::shiftedClockGettime);
    ASSERT_TRUE(rig.manager()->checkDbWritable()) << logDump();
  }
  EXPECT_GT(stamp(rig.db()), realNowMs() + kDay / 2);
  // Back on the real clock the stamp cannot count as fresh: the test write
  // runs and leaves the current time.
  ASSERT_TRUE(rig.manager()->checkDbWritable()) << logDump();
  const int64_t now = realNowMs();
  EXPECT_LE(stamp(rig.db()), now);
  EXPECT_GT(stamp(rig.db()), now - 60000);
}

}  // namespace
}  // namespace recoverytest
