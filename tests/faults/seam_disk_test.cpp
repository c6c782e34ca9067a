// A full disk and refused renames through the platform layer's system-call
// table: a write the store cannot reserve room for is refused and leaves the
// stored value, a restore copy that cannot be written or put in place
// leaves neither a half-made data file nor a changed source, and both work
// again once the system does. (The engine does its own I/O: what it writes
// to a full disk is the ext4 row's business, full_disk_test.cpp.)
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>

#include "faults/seam_fakes.h"
#include "recovery/recovery_rig.h"
#include "storage/restore_db.h"
#include "support/isolation.h"
#include "util/zebutil.h"

namespace recoverytest {
namespace {

using zebtest::LogRecorder;
using zebutil::Syscalls;
using zebutil::syscalls;

TEST(SeamDiskTest, FullDiskRefusesTheWriteAndKeepsTheValue) {
  Rig rig;
  const Layout l = Layout::get();
  ASSERT_TRUE(makeDb(l.priority, {{"k", "before"}}));
  for (const int error : {ENOSPC, EDQUOT}) {
    SCOPED_TRACE(error);
    // A fresh open: the reservation is not yet made for this file size.
    ASSERT_TRUE(rig.db()->openDb(l.priority.c_str()));
    {
      seamtest::Refusal<Syscalls::Fallocate> full(syscalls().fallocate, &seamtest::failingFallocate, error);
      EXPECT_FALSE(rig.db()->setValue("t", "k", "during", true));
      EXPECT_GT(seamtest::refusals(), 0) << "the write reserved no room";
      EXPECT_EQ(readOpen(rig.db(), "k"), "before") << "reads must keep working";
    }
    EXPECT_TRUE(LogRecorder::instance().contains("KMdReadWriteTxn::openTxn", "no disk space")) << logDump();
    rig.db()->closeDb();
    EXPECT_EQ(readDb(l.priority, "k"), "before");
  }
  // Space is back: writes succeed.
  ASSERT_TRUE(rig.db()->openDb(l.priority.c_str()));
  EXPECT_TRUE(rig.db()->setValue("t", "k", "after", true));
  EXPECT_EQ(readOpen(rig.db(), "k"), "after");
}

TEST(SeamDiskTest, RestoreCopyThatCannotBeWrittenOrPlacedLeavesNothingHalfMade) {
  Rig rig;
  const std::string from = zebtest::makeTempDir("seam-from");
  const std::string to = zebtest::makeTempDir("seam-to") + "/db";
  ASSERT_TRUE(makeDb(from, {{"k", "from"}}));
  const std::string partial = dataFile(to) + ".restore";
  struct Case {
    const char* name;
    std::function<zebsdk::StepResult()> restore;  // zebutil::restoreDb with one call refused
    // What the restore answers: the step, the call, its path, the code.
    std::string says;
  };
  const Case cases[] = {
      {"write refused, disk full",
       [&] {
         seamtest::Refusal<Syscalls::Write> full(syscalls().write, &seamtest::failingWrite, ENOSPC, partial);
         return zebutil::restoreDb(from.c_str(), to.c_str());
       },
       "no space (code 28): copy: write " + partial + ": " + std::strerror(ENOSPC) + " (errno 28)"},
      {"flush refused",
       [&] {
         seamtest::Refusal<Syscalls::Fsync> failing(syscalls().fsync, &seamtest::failingFsync, EIO, partial);
         return zebutil::restoreDb(from.c_str(), to.c_str());
       },
       "failed (code 5): copy: fsync " + partial + ": " + std::strerror(EIO) + " (errno 5)"},
      {"move into place refused",
       [&] {
         seamtest::Refusal<Syscalls::Renameat2> failing(syscalls().renameat2, &seamtest::failingRenameat2,
                                                        EIO, dataFile(to));
         return zebutil::restoreDb(from.c_str(), to.c_str());
       },
       "failed (code 5): place: renameat2 " + partial + " -> " + dataFile(to) + ": " + std::strerror(EIO) +
           " (errno 5)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogRecorder::instance().clear();
    const zebsdk::StepResult restored = c.restore();
    EXPECT_FALSE(restored);
    EXPECT_EQ(restored.describe(), c.says);
    // The restore's own line says it too.
    EXPECT_TRUE(LogRecorder::instance().contains("zebutil::restoreDb", "restore db, " + c.says)) << logDump();
    EXPECT_GT(seamtest::refusals(), 0) << "the restore never made the refused call";
    EXPECT_FALSE(exists(partial));
    EXPECT_FALSE(exists(dataFile(to)));
    EXPECT_EQ(readDb(from, "k"), "from");
  }
  EXPECT_TRUE(zebutil::restoreDb(from.c_str(), to.c_str()));
  EXPECT_EQ(readDb(to, "k"), "from");
  EXPECT_FALSE(exists(partial));
}

}  // namespace
}  // namespace recoverytest
