// A full disk on real ext4 and xfs file systems (small images, loop-mounted
// by the test: needs root and a loop device) and on a tmpfs (the image class
// makes btrfs too). The store is written through the engine's writable map and the engine grows the data file
// with a size change alone; a page that the full file system cannot back would kill the writer with SIGBUS.
// The SDK reserves the file's blocks ahead of the growth, so a full disk fails the write instead: the writer
// lives on, reads keep working, committed data stays, and writes succeed again once space returns.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "faults/big_writes.h"
#include "faults/fault_rig.h"
#include "support/child.h"
#include "support/isolation.h"

namespace faults {
namespace {

namespace fs = std::filesystem;
using zebtest::ChildProcess;

// A small file system of kind ("ext4", "xfs", "btrfs" in an image file, or
// "tmpfs"), mounted at mountPoint for the life of the object. skipReason
// says why it could not be had.
class FsImage {
 public:
  FsImage(const std::string& kind, const std::string& mountPoint, int megabytes) : mnt_(mountPoint) {
    if (geteuid() != 0) {
      skipReason_ = "mounting a file system image needs root";
      return;
    }
    if (!fs::exists("/dev/loop-control") && !fs::exists("/dev/loop0")) {
      skipReason_ = "this machine has no loop device (/dev/loop-control is missing)";
      return;
    }
    fs::create_directories(mnt_);
    if (kind == "tmpfs") {
      const std::string mount =
          "mount -t tmpfs -o size=" + std::to_string(megabytes) + "m tmpfs '" + mnt_ + "' 2>&1";
      if (std::system(mount.c_str()) != 0) {
        error_ = "mount of a tmpfs failed";
        return;
      }
      mounted_ = true;
      return;
    }
    // No blocks reserved for root (the tests run as root) and no lazy
    // initialisation running behind the test's back; xfs wants 300 MiB at
    // least, btrfs keeps data and metadata apart (as on a disk of any size)
    // from 256 MiB.
    std::string mkfs;
    const char* package = "";
    if (kind == "ext4") {
      mkfs = "mkfs.ext4 -q -F -m 0 -E lazy_itable_init=0,lazy_journal_init=0";
      package = "e2fsprogs";
    } else if (kind == "xfs") {
      mkfs = "mkfs.xfs -q -f";
      package = "xfsprogs";
      megabytes = std::max(megabytes, 320);
    } else {
      mkfs = "mkfs.btrfs -q -f";
      package = "btrfs-progs";
      megabytes = std::max(megabytes, 256);
    }
    if (std::system(("command -v mkfs." + kind + " >/dev/null 2>&1").c_str()) != 0) {
      skipReason_ = "mkfs." + kind + " is missing (" + package + " is in scripts/setup)";
      return;
    }
    image_ = zebtest::makeTempDir(kind) + "/fs.img";
    { std::ofstream out(image_, std::ios::binary); }
    fs::resize_file(image_, static_cast<uintmax_t>(megabytes) << 20);
    if (std::system((mkfs + " '" + image_ + "' >/dev/null 2>&1").c_str()) != 0) {
      error_ = "mkfs." + kind + " failed";
      return;
    }
    const std::string mount = "mount -t " + kind + " -o loop '" + image_ + "' '" + mnt_ + "' 2>&1";
    if (std::system(mount.c_str()) != 0) {
      skipReason_ = "mount -o loop of the " + kind + " image failed (no " + kind + " in this kernel?)";
      return;
    }
    mounted_ = true;
  }
  ~FsImage() {
    if (!mounted_) return;
    // The loop device goes with the last unmount (mount -o loop sets it to
    // clear itself).
    if (umount(mnt_.c_str()) != 0) umount2(mnt_.c_str(), MNT_DETACH);
  }
  FsImage(const FsImage&) = delete;
  FsImage& operator=(const FsImage&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& skipReason() const { return skipReason_; }
  const std::string& error() const { return error_; }

 private:
  std::string mnt_;
  std::string image_;
  std::string skipReason_;
  std::string error_;
  bool mounted_ = false;
};

#define ZEB_NEED_FS(image)                                        \
  do {                                                            \
    if (!(image).skipReason().empty()) {                          \
      std::printf("skipped: %s\n", (image).skipReason().c_str()); \
      GTEST_SKIP() << (image).skipReason();                       \
    }                                                             \
    ASSERT_TRUE((image).mounted()) << (image).error();            \
  } while (0)

uint64_t allocatedBytes(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_blocks) * 512 : 0;
}

// Maps the first bytes of path shared and writes every page, in a child
// process; gives its exit code or 128 + the signal that killed it.
int writeThroughMap(const std::string& path, size_t bytes) {
  const pid_t pid = fork();
  if (pid == 0) {
    const int fd = open(path.c_str(), O_RDWR);
    if (fd < 0) _exit(2);
    void* map = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED) _exit(3);
    for (size_t off = 0; off < bytes; off += 4096) static_cast<char*>(map)[off] = 'm';
    _exit(msync(map, bytes, MS_SYNC) == 0 ? 0 : 4);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

class FullDiskTest : public Row {};

// What the store's reservation relies on: blocks reserved past the end of a
// file (fallocate with FALLOC_FL_KEEP_SIZE) stay with the file when a size
// change extends it over them, so pages written there through a shared map
// need nothing more from a full disk. The same extension without the
// reservation dies with SIGBUS.
TEST_F(FullDiskTest, ReservedBlocksSurviveTheExtendingTruncate) {
  const std::string mnt = zebtest::makeTempDir("mnt") + "/fs";
  FsImage image("ext4", mnt, 24);
  ZEB_NEED_FS(image);
  constexpr size_t kBytes = 4u << 20;
  const std::string reserved = mnt + "/reserved", sparse = mnt + "/sparse";
  {
    const int fd = open(reserved.c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, kBytes), 0) << errno;
    struct stat st;
    ASSERT_EQ(fstat(fd, &st), 0);
    EXPECT_EQ(st.st_size, 0) << "the reservation must not change the size";
    ASSERT_EQ(ftruncate(fd, kBytes), 0);
    close(fd);
  }
  EXPECT_GE(allocatedBytes(reserved), kBytes) << "the extending truncate dropped the reserved blocks";
  {
    const int fd = open(sparse.c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, kBytes), 0);
    close(fd);
  }
  fillUp(mnt + "/filler");
  EXPECT_EQ(writeThroughMap(reserved, kBytes), 0) << "a page of the reserved region was not backed";
  // SIGBUS (128 + 7); the sanitizers report it themselves and exit with
  // their own codes.
  const int unreserved = writeThroughMap(sparse, kBytes);
  EXPECT_NE(unreserved, 0) << "without a reservation a full disk was expected to kill the writer: the proof "
                              "shows nothing";
  addFigures(0, 0, 0);
}

// Points the profile folders of this process (and so of the children it
// starts) into root, and puts the previous ones back when it goes.
class ProfileIn {
 public:
  explicit ProfileIn(const std::string& root) {
    for (const char* var : kVars) saved_.push_back(std::getenv(var));
    setenv("HOME", (root + "/home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root + "/home/.config").c_str(), 1);
    setenv("TMPDIR", (root + "/tmp").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (root + "/run").c_str(), 1);
    for (const char* sub : {"/home/.config", "/tmp", "/run"}) fs::create_directories(root + sub);
  }
  ~ProfileIn() {
    for (size_t i = 0; i < saved_.size(); ++i) setenv(kVars[i], saved_[i].c_str(), 1);
  }
  ProfileIn(const ProfileIn&) = delete;
  ProfileIn& operator=(const ProfileIn&) = delete;

 private:
  static constexpr const char* kVars[] = {"HOME", "XDG_CONFIG_HOME", "TMPDIR", "XDG_RUNTIME_DIR"};
  std::vector<std::string> saved_;
};

// The parent fills the disk; this writes until a write fails, reads back
// what it wrote first, writes a buffered batch and flushes it (the queue
// must stay), and once the parent freed space writes again.
ZEBTEST_CHILD(faultsExt4Writer) {
  Session s;
  zebtest::tellParent(s.usable() ? "opened" : "closed");
  if (zebtest::hearParent() != "go") return 0;
  const int failedAt = writeAcked(s, "full", "fill", 20000, true).failedAt;
  zebtest::Buffer b;
  const bool reads = s->getValue("full", "fill_0", b.get(), 0) && b.str() == bigValue(0);
  bool refusedLogged = false;
  for (const zebtest::LogLine& l : zebtest::LogRecorder::instance().lines())
    refusedLogged = refusedLogged || l.message.find("no disk space for the") != std::string::npos;
  zebtest::tellParent("full " + std::to_string(failedAt) + " reads " + (reads ? "1" : "0") + " logged " +
                      (refusedLogged ? "1" : "0"));
  if (zebtest::hearParent() != "go") return 0;
  const int failedAfter = writeAcked(s, "full", "after", 20, false).failedAt;
  for (int i = 0; i < 20; ++i) s->setValue("full", ("queued_" + std::to_string(i)).c_str(), "q", false, 0);
  s->flushDb(0);
  int flushed = 0;
  for (int i = 0; i < 20; ++i) {
    zebtest::Buffer q;
    if (s->getValue("full", ("queued_" + std::to_string(i)).c_str(), q.get(), 0) && q.str() == "q") ++flushed;
  }
  zebtest::tellParent("after " + std::to_string(failedAfter) + " flushed " + std::to_string(flushed));
  zebtest::hearParent();
  return 0;
}

class FullFileSystemTest : public Row, public ::testing::WithParamInterface<const char*> {};

TEST_P(FullFileSystemTest, WritesFailCleanlyAndResume) {
  const std::string kind = GetParam();
  const std::string root = zebtest::makeTempDir(kind + "profile");
  const std::string mnt = root + "/home/.config";
  FsImage image(kind, mnt, 64);
  ZEB_NEED_FS(image);
  const ProfileIn profile(root);
  Oracle acks;
  {
    auto c = ChildProcess::start("faultsExt4Writer", {}, zebtest::exeCopyNamed("notepad"));
    ASSERT_EQ(c.readLine(), "opened");
    // Leave less room than the store's next growth needs: a copy-on-write
    // file system may refuse even a shrink once full, so the room is a file
    // written before the filler and removed after it.
    const std::string filler = mnt + "/filler", room = mnt + "/room";
    writeBytes(room, std::string(1u << 20, 'r'));
    fillUp(filler);
    fs::remove(room);
    c.writeLine("go");
    const std::string full = readUntil(c, "full ", &acks, std::chrono::seconds(120));
    if (full.empty()) {
      const int code = c.wait();
      FAIL() << "the writer died on a full " << kind << " file system: " << code;
    }
    EXPECT_NE(full.rfind("full -1", 0), 0u) << "no write failed on a full file system: " << full;
    EXPECT_NE(full.find("reads 1"), std::string::npos) << "reads must keep working: " << full;
    EXPECT_NE(full.find("logged 1"), std::string::npos) << "the refused write must say why: " << full;
    fs::remove(filler);
    c.writeLine("go");
    EXPECT_EQ(readUntil(c, "after ", &acks, std::chrono::seconds(120)), "after -1 flushed 20")
        << "writes must succeed once space returns";
    c.closeStdin();
    EXPECT_EQ(c.wait(), 0);
    expectAcknowledgedKept(acks);
  }
}

// args: "write" or "check". write: stores seed_0..seed_9 and ends. check:
// opens, reads them back, tries one more write; "start reads <n> wrote
// <0|1>", and " refused" when the open was refused for want of space for the
// engine's lock file.
ZEBTEST_CHILD(faultsFullStart) {
  Session s;
  const bool write = args.at(0) == "write";
  int reads = 0;
  for (int i = 0; i < 10; ++i) {
    const std::string key = "seed_" + std::to_string(i), value = "v" + std::to_string(i);
    if (write) {
      s->setValue("full", key.c_str(), value.c_str(), true, 0);
      continue;
    }
    zebtest::Buffer b;
    if (s->getValue("full", key.c_str(), b.get(), 0) && b.str() == value) ++reads;
  }
  const bool wrote = !write && s->setValue("full", "late", "l", true, 0);
  bool refused = false;
  for (const zebtest::LogLine& l : zebtest::LogRecorder::instance().lines())
    refused = refused || l.message.find("no disk space for the store's lock file") != std::string::npos;
  zebtest::tellParent("start reads " + std::to_string(reads) + " wrote " + (wrote ? "1" : "0") +
                      (refused ? " refused" : ""));
  return 0;
}

// A program started on a file system that filled before it: it lives, and
// either reads the store or says that its open was refused for want of
// space for the engine's lock file (which the last process to close the
// store empties, and which the engine maps writable); its writes fail, the
// store is not replaced, and once space returns it is read and written.
TEST_P(FullFileSystemTest, AStartOnAFullFileSystemLivesAndReplacesNothing) {
  const std::string kind = GetParam();
  const std::string root = zebtest::makeTempDir(kind + "start");
  const std::string mnt = root + "/home/.config";
  FsImage image(kind, mnt, 64);
  ZEB_NEED_FS(image);
  const ProfileIn profile(root);
  const std::string exe = zebtest::exeCopyNamed("tessaro");
  {
    auto seeder = ChildProcess::start("faultsFullStart", {"write"}, exe);
    seeder.readLine(std::chrono::seconds(120));
    EXPECT_EQ(seeder.wait(), 0);
  }
  const std::string filler = mnt + "/filler";
  fillUp(filler);
  {
    auto start = ChildProcess::start("faultsFullStart", {"check"}, exe);
    const std::string line = start.readLine(std::chrono::seconds(120));
    EXPECT_EQ(start.wait(), 0) << "a start on a full " << kind << " file system died";
    EXPECT_TRUE(line == "start reads 10 wrote 0" || line == "start reads 0 wrote 0 refused")
        << "a start on a full " << kind << " file system: " << line;
  }
  fs::remove(filler);
  {
    auto start = ChildProcess::start("faultsFullStart", {"check"}, exe);
    EXPECT_EQ(start.readLine(std::chrono::seconds(120)), "start reads 10 wrote 1") << "once space returned";
    EXPECT_EQ(start.wait(), 0);
  }
}

// Rewrites of the same few keys, which never grow the store: the parent
// fills the file system completely between "seeded" and "go". Each commit
// still writes pages, which a copy-on-write file system (or tmpfs) must find
// new room for. Says "rewrote <ok> failed <n> reads <0|1> logged <0|1>", and
// after the second "go" (space back) "again <0|1>".
ZEBTEST_CHILD(faultsRewriter) {
  Session s;
  for (int k = 0; k < 50; ++k) {
    const std::string key = "r_" + std::to_string(k);
    if (s->setValue("rewrite", key.c_str(), "seed", true, 0))
      zebtest::tellParent(ackLine("rewrite", key, "seed"));
  }
  zebtest::tellParent("seeded");
  if (zebtest::hearParent() != "go") return 0;
  int ok = 0, failed = 0;
  for (int round = 0; round < 200; ++round) {
    for (int k = 0; k < 50; k += 7) {
      const std::string key = "r_" + std::to_string(k),
                        value = "v" + std::to_string(round) + std::string(500, 'x');
      if (s->setValue("rewrite", key.c_str(), value.c_str(), true, 0)) {
        ++ok;
        zebtest::tellParent(ackLine("rewrite", key, value));
      } else {
        ++failed;
      }
    }
  }
  zebtest::Buffer b;
  const bool reads = s->getValue("rewrite", "r_1", b.get(), 0) && b.str() == "seed";
  bool logged = false;
  for (const zebtest::LogLine& l : zebtest::LogRecorder::instance().lines())
    logged = logged || l.message.find("no disk space for the") != std::string::npos;
  zebtest::tellParent("rewrote " + std::to_string(ok) + " failed " + std::to_string(failed) + " reads " +
                      (reads ? "1" : "0") + " logged " + (logged ? "1" : "0"));
  if (zebtest::hearParent() != "go") return 0;
  const bool again = s->setValue("rewrite", "r_0", "again", true, 0);
  if (again) zebtest::tellParent(ackLine("rewrite", "r_0", "again"));
  zebtest::tellParent(std::string("again ") + (again ? "1" : "0"));
  zebtest::hearParent();
  return 0;
}

// A writer that only rewrites meets a file system filled under it: it lives,
// reads work, a rewrite either succeeds or fails saying why, and rewrites
// succeed again once space returns.
TEST_P(FullFileSystemTest, RewritesOnAFullFileSystemFailCleanly) {
  const std::string kind = GetParam();
  const std::string root = zebtest::makeTempDir(kind + "rewrite");
  const std::string mnt = root + "/home/.config";
  FsImage image(kind, mnt, 64);
  ZEB_NEED_FS(image);
  const ProfileIn profile(root);
  Oracle acks;
  {
    auto c = ChildProcess::start("faultsRewriter", {}, zebtest::exeCopyNamed("notepad"));
    ASSERT_EQ(readUntil(c, "seeded", &acks, std::chrono::seconds(120)), "seeded");
    const std::string filler = mnt + "/filler";
    fillUp(filler);
    c.writeLine("go");
    const std::string line = readUntil(c, "rewrote ", &acks, std::chrono::seconds(120));
    if (line.empty()) {
      const int code = c.wait();
      FAIL() << "the rewriter died on a full " << kind << " file system: " << code;
    }
    EXPECT_NE(line.find("reads 1"), std::string::npos) << "reads must keep working: " << line;
    if (line.find("failed 0 ") == std::string::npos) {
      EXPECT_NE(line.find("logged 1"), std::string::npos) << "a refused rewrite must say why: " << line;
    }
    std::printf("%s: %s\n", kind.c_str(), line.c_str());
    fs::remove(filler);
    c.writeLine("go");
    EXPECT_EQ(readUntil(c, "again ", &acks, std::chrono::seconds(120)), "again 1")
        << "rewrites must succeed once space returns";
    c.closeStdin();
    EXPECT_EQ(c.wait(), 0);
  }
  checkKept(acks, "notepad");
  EXPECT_EQ(engineCheck(priorityDir()), 0);
}

INSTANTIATE_TEST_SUITE_P(FullDisk, FullFileSystemTest, ::testing::Values("ext4", "xfs", "btrfs", "tmpfs"),
                         [](const ::testing::TestParamInfo<const char*>& param) {
                           return std::string(param.param);
                         });

}  // namespace
}  // namespace faults

namespace faults {
namespace {

// The cost of the space reservation per write, measured (not a test: run it
// with --gtest_also_run_disabled_tests --gtest_filter='*WriteCost*' against
// builds with and without it, interleaved). Immediate writes of 1 KiB that
// grow the store from empty to about 12 MiB, then as many rewrites that do
// not grow it.
ZEBTEST_CHILD(faultsWriteCost) {
  Session s;
  auto timed = [&](const char* prefix, int count) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i) {
      const std::string v = std::string(prefix) + std::to_string(i) + std::string(1024, 'w');
      s->setValue("cost", ("k" + std::to_string(i)).c_str(), v.c_str(), true, 0);
    }
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() /
           count;
  };
  const double growing = timed("a", 8000);
  const double steady = timed("b", 8000);
  char line[128];
  std::snprintf(line, sizeof(line), "cost %.1f %.1f", growing, steady);
  zebtest::tellParent(line);
  return 0;
}

TEST(FullDiskCost, DISABLED_WriteCost) {
  auto c = ChildProcess::start("faultsWriteCost", {}, zebtest::exeCopyNamed("notepad"));
  const std::string line = c.readLine(std::chrono::seconds(300));
  EXPECT_EQ(c.wait(), 0);
  std::printf("immediate write of 1 KiB, us per write (growing the store, steady): %s\n", line.c_str());
}

}  // namespace
}  // namespace faults
