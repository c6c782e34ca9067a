// A full disk on a real ext4 file system (a small image, loop-mounted by the
// test: needs root and a loop device). The store is written through the
// engine's writable map and the engine grows the data file with a size
// change alone; a page that the full file system cannot back would kill the
// writer with SIGBUS. The SDK reserves the file's blocks ahead of the growth,
// so a full disk fails the write instead: the writer lives on, reads keep
// working, committed data stays, and writes succeed again once space returns.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "faults/fault_rig.h"
#include "support/child.h"
#include "support/isolation.h"

namespace faults {
namespace {

namespace fs = std::filesystem;
using zebtest::ChildProcess;

// A small ext4 file system in an image file, mounted at mountPoint for the
// life of the object. skipReason says why it could not be had.
class Ext4Image {
 public:
  Ext4Image(const std::string& mountPoint, int megabytes) : mnt_(mountPoint) {
    if (geteuid() != 0) {
      skipReason_ = "mounting a file system image needs root";
      return;
    }
    if (!fs::exists("/dev/loop-control") && !fs::exists("/dev/loop0")) {
      skipReason_ = "this machine has no loop device (/dev/loop-control is missing)";
      return;
    }
    image_ = zebtest::makeTempDir("ext4") + "/fs.img";
    fs::create_directories(mnt_);
    { std::ofstream out(image_, std::ios::binary); }
    fs::resize_file(image_, static_cast<uintmax_t>(megabytes) << 20);
    // No blocks reserved for root (the tests run as root) and no lazy
    // initialisation running behind the test's back.
    const std::string mkfs =
        "mkfs.ext4 -q -F -m 0 -E lazy_itable_init=0,lazy_journal_init=0 '" + image_ + "' >/dev/null 2>&1";
    if (std::system(mkfs.c_str()) != 0) {
      error_ = "mkfs.ext4 failed (e2fsprogs is in scripts/setup)";
      return;
    }
    const std::string mount = "mount -t ext4 -o loop '" + image_ + "' '" + mnt_ + "' 2>&1";
    if (std::system(mount.c_str()) != 0) {
      error_ = "mount -o loop of the ext4 image failed";
      return;
    }
    mounted_ = true;
  }
  ~Ext4Image() {
    if (!mounted_) return;
    // The loop device goes with the last unmount (mount -o loop sets it to
    // clear itself).
    if (umount(mnt_.c_str()) != 0) umount2(mnt_.c_str(), MNT_DETACH);
  }
  Ext4Image(const Ext4Image&) = delete;
  Ext4Image& operator=(const Ext4Image&) = delete;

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

#define ZEB_NEED_EXT4(image)                                      \
  do {                                                            \
    if (!(image).skipReason().empty()) {                          \
      std::printf("skipped: %s\n", (image).skipReason().c_str()); \
      GTEST_SKIP() << (image).skipReason();                       \
    }                                                             \
    ASSERT_TRUE((image).mounted()) << (image).error();            \
  } while (0)

// Writes until the file system is full; the file stays.
void fillUp(const std::string& path) {
  std::ofstream out(path, std::ios::binary);
  const std::string block(1 << 16, 'f');
  while (out.write(block.data(), static_cast<std::streamsize>(block.size()))) {
  }
  out.close();
  // The last partial block: byte by byte is too slow, 4 KiB at a time is not.
  const int fd = open(path.c_str(), O_WRONLY | O_APPEND);
  if (fd < 0) return;
  const std::string small(4096, 'f');
  while (write(fd, small.data(), small.size()) > 0) {
  }
  close(fd);
}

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
  Ext4Image image(mnt, 24);
  ZEB_NEED_EXT4(image);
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

void setProfile(const std::string& root) {
  setenv("HOME", (root + "/home").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (root + "/home/.config").c_str(), 1);
  setenv("TMPDIR", (root + "/tmp").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", (root + "/run").c_str(), 1);
  for (const char* sub : {"/home/.config", "/tmp", "/run"}) fs::create_directories(root + sub);
}

std::string bigValue(int i) {
  return "x" + std::to_string(i) + std::string(4000, 'y');
}

// Writes <prefix>_<i> = bigValue(i) for i below count, telling the parent of
// each acknowledged write; with stopAtFailure it ends at the first refusal.
int writeAcked(Session& s, const char* prefix, int count, bool stopAtFailure) {
  for (int i = 0; i < count; ++i) {
    const std::string k = std::string(prefix) + "_" + std::to_string(i), v = bigValue(i);
    if (s->setValue("full", k.c_str(), v.c_str(), true, 0)) {
      zebtest::tellParent(ackLine("full", k, "-" + std::to_string(i)));
    } else if (stopAtFailure) {
      return i;
    }
  }
  return -1;
}

// The parent fills the disk; this writes until a write fails, reads back
// what it wrote first, writes a buffered batch and flushes it (the queue
// must stay), and once the parent freed space writes again.
ZEBTEST_CHILD(faultsExt4Writer) {
  Session s;
  zebtest::tellParent(s.usable() ? "opened" : "closed");
  if (zebtest::hearParent() != "go") return 0;
  const int failedAt = writeAcked(s, "fill", 20000, true);
  zebtest::Buffer b;
  const bool reads = s->getValue("full", "fill_0", b.get(), 0) && b.str() == bigValue(0);
  bool refusedLogged = false;
  for (const zebtest::LogLine& l : zebtest::LogRecorder::instance().lines())
    refusedLogged =
        refusedLogged || l.message.find("no disk space for the store's growth") != std::string::npos;
  zebtest::tellParent("full " + std::to_string(failedAt) + " reads " + (reads ? "1" : "0") + " logged " +
                      (refusedLogged ? "1" : "0"));
  if (zebtest::hearParent() != "go") return 0;
  const int failedAfter = writeAcked(s, "after", 20, false);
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

Oracle expand(const Oracle& acks) {
  Oracle o;
  for (const auto& [k, v] : acks) o[k] = bigValue(std::stoi(v.substr(1)));
  return o;
}

TEST_F(FullDiskTest, WritesFailCleanlyAndResumeOnExt4) {
  const std::string root = zebtest::makeTempDir("ext4profile");
  const std::string mnt = root + "/home/.config";
  Ext4Image image(mnt, 48);
  ZEB_NEED_EXT4(image);
  std::vector<std::string> saved;
  for (const char* var : {"HOME", "XDG_CONFIG_HOME", "TMPDIR", "XDG_RUNTIME_DIR"})
    saved.push_back(std::getenv(var));
  setProfile(root);
  Oracle acks;
  {
    auto c = ChildProcess::start("faultsExt4Writer", {}, zebtest::exeCopyNamed("notepad"));
    ASSERT_EQ(c.readLine(), "opened");
    // Leave less room than the store's next growth needs.
    const std::string filler = mnt + "/filler";
    fillUp(filler);
    fs::resize_file(filler, fileSize(filler) > (1u << 20) ? fileSize(filler) - (1u << 20) : 0);
    c.writeLine("go");
    const std::string full = readUntil(c, "full ", &acks, std::chrono::seconds(120));
    if (full.empty()) {
      const int code = c.wait();
      FAIL() << "the writer died on a full ext4 file system: " << code;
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
    const Check check = checkStore(expand(acks), "notepad");
    addFigures(acks.size(), check.checked, check.lost);
    EXPECT_EQ(check.lost, 0u);
    EXPECT_EQ(engineCheck(priorityDir()), 0);
  }
  const char* vars[] = {"HOME", "XDG_CONFIG_HOME", "TMPDIR", "XDG_RUNTIME_DIR"};
  for (size_t i = 0; i < 4; ++i) setenv(vars[i], saved[i].c_str(), 1);
}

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
