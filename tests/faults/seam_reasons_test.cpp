// The reason a platform operation failed travels with its result: each row
// makes one system call fail through the system-call table (or plants what
// the layer refuses itself) and checks the line describe() gives, which
// names the call, the path (and a move's target) and the system's code.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "faults/seam_fakes.h"
#include "recovery/kept_file_name.h"
#include "recovery/kept_files.h"
#include "support/file_bytes.h"
#include "support/host_fakes.h"
#include "support/internal_support.h"
#include "support/isolation.h"
#include "util/safe_file.h"
#include "util/sys_result.h"
#include "util/zebutil.h"
#include "util/zebutil_space.h"

namespace seamtest {
namespace {

using zebutil::Syscalls;
using zebutil::syscalls;
using zebutil::SysResult;

// "Input/output error (errno 5)", from the C library itself.
std::string textOf(int code) {
  // The table below calls this while its static data is set up, before any test runs. ENOSPC, for
  // example, ends in "(errno 28)".
  return std::string(std::strerror(code)) + " (errno " + std::to_string(code) + ")";
}

// One failing operation and the exact line it must report. A fault is a local Refusal inside run,
// so the real system call is back in the table by the time run returns. An empty expected line
// would stand for success.
struct Row {
  const char* name;
  // Plants what the row needs in dir and runs the operation with the fault
  // of the row installed; answers its result.
  std::function<SysResult(const std::string& dir)> run;
  // The line expected, with {dir} for the row's folder.
  std::string expected;
};

std::string expand(std::string text, const std::string& dir) {
  const std::string pid = std::to_string(static_cast<long>(::getpid()));
  // The search resumes behind the inserted folder, so text just put in is not scanned again. With
  // dir "/tmp/a", "rename {dir}/new -> {dir}/file" has its first match at 7, goes on from 13 and
  // ends as "rename /tmp/a/new -> /tmp/a/file".
  for (size_t at = text.find("{dir}"); at != std::string::npos; at = text.find("{dir}", at + dir.size()))
    text.replace(at, 5, dir);
  for (size_t at = text.find("{pid}"); at != std::string::npos; at = text.find("{pid}", at + pid.size()))
    text.replace(at, 5, pid);
  return text;
}

// The rows hold placeholders because the table is built before any row has its folder. Rows that
// install no fault rely on what they plant, or on what is absent, to make the operation fail.
const Row kRows[] = {
    {"a refused rename of replaceFile names both paths",
     [](const std::string& d) {
       zebtest::writeBytes(d + "/new", "n");
       // No path text is given, so every rename is refused while the other calls stay real; the
       // steps before the rename must therefore succeed for the expected line to appear.
       Refusal<Syscalls::Rename> failing(syscalls().rename, &failingRename, EIO);
       return zebutil::replaceFile((d + "/new").c_str(), (d + "/file").c_str());
     },
     "rename {dir}/new -> {dir}/file: " + textOf(EIO)},
    {"a refused flush of replaceFile names the file flushed",
     [](const std::string& d) {
       zebtest::writeBytes(d + "/new", "n");
       // The path text limits the fault to files whose path holds "/new"; a flush of anything else
       // would still be real.
       Refusal<Syscalls::Fsync> failing(syscalls().fsync, &failingFsync, EIO, "/new");
       return zebutil::replaceFile((d + "/new").c_str(), (d + "/file").c_str());
     },
     "fsync {dir}/new: " + textOf(EIO)},
    {"a full disk under copyFile names the copy",
     [](const std::string& d) {
       zebtest::writeBytes(d + "/from", std::string(1000, 'x'));
       Refusal<Syscalls::Write> failing(syscalls().write, &failingWrite, ENOSPC);
       return zebutil::copyFile((d + "/from").c_str(), (d + "/to").c_str());
     },
     "write {dir}/to: " + textOf(ENOSPC)},
    {"an unreadable source of copyFile names the source",
     [](const std::string& d) {
       zebtest::writeBytes(d + "/from", "x");
       // Only the source matches "/from". Without that text an open of the copy would be refused
       // as well, and the row could not tell which of the two the result names.
       Refusal<Syscalls::Open> failing(syscalls().open, &failingOpen, EACCES, "/from");
       return zebutil::copyFile((d + "/from").c_str(), (d + "/to").c_str());
     },
     "open {dir}/from: " + textOf(EACCES)},
    {"a refused rename of moveFile names both paths",
     [](const std::string& d) {
       zebtest::writeBytes(d + "/from", "x");
       Refusal<Syscalls::Renameat2> failing(syscalls().renameat2, &failingRenameat2, EXDEV);
       return zebutil::moveFile((d + "/from").c_str(), (d + "/to").c_str());
     },
     "renameat2 {dir}/from -> {dir}/to: " + textOf(EXDEV)},
    {"a refused rename of moveDir names both paths",
     [](const std::string& d) {
       // EXPECT rather than ASSERT, since a failing ASSERT returns nothing and this lambda must
       // return a SysResult.
       EXPECT_TRUE(zebutil::mkpath((d + "/from").c_str()));
       Refusal<Syscalls::Renameat2> failing(syscalls().renameat2, &failingRenameat2, EACCES);
       return zebutil::moveDir((d + "/from").c_str(), (d + "/to").c_str());
     },
     "renameat2 {dir}/from -> {dir}/to: " + textOf(EACCES)},
    {"a full disk under a file's reservation names the reservation",
     [](const std::string& d) {
       Refusal<Syscalls::Fallocate> full(syscalls().fallocate, &failingFallocate, ENOSPC);
       return zebutil::reserveFileBlocksAt((d + "/lock").c_str(), 1 << 20, 0600);
     },
     "fallocate {dir}/lock: " + textOf(ENOSPC)},
    {"a reservation through a planted link is refused at the open",
     [](const std::string& d) {
       // The link's target is never created. No fault is installed here: the ELOOP expected below
       // has to come from the link itself standing at the path to reserve.
       EXPECT_EQ(::symlink((d + "/elsewhere").c_str(), (d + "/lock").c_str()), 0);
       return zebutil::reserveFileBlocksAt((d + "/lock").c_str(), 1 << 20, 0600);
     },
     "open {dir}/lock: " + textOf(ELOOP)},
    {"a refused rename of a safely written file names both paths",
     [](const std::string& d) {
       // The new file's name ends in the process id, which expand() fills in from this process, so
       // the operation has to run in the test process and not in a child.
       Refusal<Syscalls::Rename> failing(syscalls().rename, &failingRename, EIO);
       return zebutil::writeFileSafely((d + "/settings").c_str(), "bytes");
     },
     "rename {dir}/settings.new-{pid} -> {dir}/settings: " + textOf(EIO)},
    {"a full disk under a safely written file names the new file",
     [](const std::string& d) {
       Refusal<Syscalls::Write> full(syscalls().write, &failingWrite, ENOSPC);
       return zebutil::writeFileSafely((d + "/settings").c_str(), "bytes");
     },
     "write {dir}/settings.new-{pid}: " + textOf(ENOSPC)},
    {"a missing file to delete",
     [](const std::string& d) { return zebutil::deleteFile((d + "/none").c_str()); },
     "lstat {dir}/none: " + textOf(ENOENT)},
    {"a folder is not deleted as a file",
     [](const std::string& d) {
       // The refusal expected here carries words in place of an errno, unlike the rows built with
       // textOf.
       EXPECT_TRUE(zebutil::mkpath((d + "/sub").c_str()));
       return zebutil::deleteFile((d + "/sub").c_str());
     },
     "unlink {dir}/sub: is a folder"},
    {"a file in the way of a folder names the ancestor that is a file",
     [](const std::string& d) {
       // The path asks for two levels below a plain file; the expected line names that file, not
       // the leaf that was requested.
       zebtest::writeBytes(d + "/file", "x");
       return zebutil::mkpath((d + "/file/sub/leaf").c_str());
     },
     "mkdir {dir}/file: is not a folder"},
    {"a move onto an existing file names the call and both paths",
     [](const std::string& d) {
       // Both files exist and the real call runs, so EEXIST shows that the move does not replace
       // its target.
       zebtest::writeBytes(d + "/from", "x");
       zebtest::writeBytes(d + "/to", "y");
       return zebutil::moveFile((d + "/from").c_str(), (d + "/to").c_str());
     },
     "renameat2 {dir}/from -> {dir}/to: " + textOf(EEXIST)},
};

// Free space that cannot be told is no full disk: the salvaged kept files
// beside a folder stay while their count is within its bound, and the log
// says why the share of the disk was not asked.
TEST(SeamReasonsTest, KeptFilesStayWhenTheFreeSpaceCannotBeTold) {
  zebtest::HostEnvironment host;  // the log reaches the recorder
  const std::string parent = zebtest::makeTempDir("kept");
  const std::string folder = parent + "/db";
  const std::string base = zebsdk::kept::baseName(folder);
  std::vector<std::string> kept;
  // Two files of 4096 bytes, numbered 1000 and 1001 so that their names differ.
  for (unsigned i = 0; i < 2; ++i) {
    kept.push_back(zebsdk::kept::candidateName(base, 1000 + i, 1));
    zebtest::writeBytes(kept.back(), std::string(4096, 'x'));
    ASSERT_TRUE(zebsdk::kept::markSalvaged(kept.back(), 1000 + i));
  }
  // Drops what the setup logged, so the line looked for at the end can only come from the prune.
  zebtest::LogRecorder::instance().clear();
  {
    Refusal<Syscalls::Statvfs> unknown(syscalls().statvfs, &failingStatvfs, EIO);
    EXPECT_EQ(zebsdk::kept::prune(folder, std::string()), 0u);
    // Installing the Refusal zeroed the count, so 1 means that this prune asked for the free space
    // once, not once for each of the two files.
    EXPECT_EQ(refusals(), 1);
  }
  for (const std::string& file : kept) EXPECT_TRUE(zebtest::exists(file)) << file;
  EXPECT_TRUE(zebtest::LogRecorder::instance().contains(
      "ZEBRestore::keptFiles",
      "free space unknown, kept files bounded by their count alone: statvfs " + parent + ": " + textOf(EIO)));
}

TEST(SeamReasonsTest, AFailedPlatformCallNamesTheCallThePathAndTheCode) {
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    // A new folder for each row keeps names such as "from" and "to", which several rows use, from
    // meeting.
    const std::string dir = zebtest::makeTempDir("reasons");
    const SysResult result = row.run(dir);
    const std::string expected = expand(row.expected, dir);
    // Each row in the table expects a line, so each operation has to fail; comparing with empty()
    // also leaves room for a row that expects success.
    EXPECT_EQ(result.isOk(), expected.empty());
    // The whole line is compared, so a missing path, a wrong call name or extra text fails the
    // row. The loop then goes on to the next row.
    EXPECT_EQ(result.describe(), expected);
  }
}

}  // namespace
}  // namespace seamtest
