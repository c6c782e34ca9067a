/*
 * Turns chosen system calls into failures with a set errno, and can move the wall clock. failWith
 * stores the error and the path text and zeroes the count in state shared by the whole file, so
 * one setting applies to all the failing fakes at a time. Each of those asks refuses() about its
 * path, returns -1 on a match and otherwise passes the call through; the ones given a descriptor
 * look its path up first.
 */
#include "faults/seam_fakes.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <string>

#include "util/syscalls_posix.h"

namespace seamtest {
namespace {

std::atomic<int> gError{EIO};
std::atomic<int> gRefusals{0};
// Written only before a fake is installed; read by the fakes on any thread.
std::string gPathPart;
std::atomic<int64_t> gClockOffsetMs{0};

bool refuses(const char* path) {
  // A null path matches only when the path text is empty, which refuses everything.
  if (!gPathPart.empty() && (path == nullptr || std::string(path).find(gPathPart) == std::string::npos))
    return false;
  gRefusals.fetch_add(1);
  errno = gError.load();
  return true;
}

// The path an open descriptor names ("" when it cannot be told).
std::string pathOf(int fd) {
  char buffer[PATH_MAX];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = ::readlink(link.c_str(), buffer, sizeof buffer);
  // readlink adds no terminating zero, so the string takes exactly the n bytes reported.
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

}  // namespace

void failWith(int error, const std::string& pathPart) {
  gError.store(error);
  gPathPart = pathPart;
  gRefusals.store(0);
}

int refusals() {
  return gRefusals.load();
}

int failingOpen(const char* path, int flags, mode_t mode) {
  return refuses(path) ? -1 : ::open(path, flags, mode);
}

ssize_t failingWrite(int fd, const void* data, size_t size) {
  return refuses(pathOf(fd).c_str()) ? -1 : ::write(fd, data, size);
}

int failingFsync(int fd) {
  return refuses(pathOf(fd).c_str()) ? -1 : ::fsync(fd);
}

int failingRename(const char* from, const char* to) {
  return refuses(to) ? -1 : ::rename(from, to);
}

int failingRenameat2(int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
  return refuses(to) ? -1 : ::renameat2(fromDir, from, toDir, to, flags);
}

int failingFallocate(int fd, int mode, off_t offset, off_t length) {
  return refuses(pathOf(fd).c_str()) ? -1 : ::fallocate(fd, mode, offset, length);
}

int failingStatvfs(const char* path, struct statvfs* out) {
  return refuses(path) ? -1 : ::statvfs(path, out);
}

void shiftWallClock(int64_t offsetMs) {
  gClockOffsetMs.store(offsetMs);
}

int shiftedClockGettime(clockid_t clock, struct timespec* now) {
  const int rc = ::clock_gettime(clock, now);
  if (rc != 0 || clock != CLOCK_REALTIME) return rc;
  // Adding in nanoseconds carries into the seconds: 100 s and 900000000 ns moved by 200 ms give
  // 101 s and 100000000 ns.
  const int64_t ns =
      static_cast<int64_t>(now->tv_sec) * 1000000000 + now->tv_nsec + gClockOffsetMs.load() * 1000000;
  now->tv_sec = static_cast<time_t>(ns / 1000000000);
  now->tv_nsec = static_cast<long>(ns % 1000000000);
  return 0;
}

}  // namespace seamtest
