// Failing stand-ins for the platform layer's system calls
// (util/syscalls_posix.h), for the seam rows. Each fails with the chosen
// error when its path holds the chosen text (every path when it is empty)
// and otherwise makes the real call; a row installs one with Refusal, which
// puts the real call back when it goes.
#pragma once

#include <sys/statvfs.h>
#include <sys/types.h>
#include <time.h>

#include <atomic>
#include <cstdint>

#include <string>

#include "util/syscalls_posix.h"

namespace seamtest {

// What the fakes refuse and how: the error code and the text a path must
// hold (the target path for the renames). Set before installing a fake.
void failWith(int error, const std::string& pathPart = std::string());
// How many calls a fake refused so far.
int refusals();

int failingOpen(const char* path, int flags, mode_t mode);
ssize_t failingWrite(int fd, const void* data, size_t size);
int failingFsync(int fd);
int failingRename(const char* from, const char* to);
int failingRenameat2(int fromDir, const char* from, int toDir, const char* to, unsigned flags);
int failingFallocate(int fd, int mode, off_t offset, off_t length);
int failingStatvfs(const char* path, struct statvfs* out);

// Installs fake in the table entry for the scope, refusing with error where
// a path holds pathPart (every call when it is empty).
//   seamtest::Refusal<Syscalls::Fsync> failing(syscalls().fsync, &failingFsync, EIO);
template <typename Fn>
class Refusal {
 public:
  Refusal(std::atomic<Fn>& entry, Fn fake, int error, const std::string& pathPart = std::string())
      : installed_(prepared(entry, error, pathPart), fake) {}

 private:
  static std::atomic<Fn>& prepared(std::atomic<Fn>& entry, int error, const std::string& pathPart) {
    failWith(error, pathPart);
    return entry;
  }
  zebutil::ScopedSyscall<Fn> installed_;
};

// The wall clock moved by offsetMs (the monotonic clock stays real).
void shiftWallClock(int64_t offsetMs);
int shiftedClockGettime(clockid_t clock, struct timespec* now);

}  // namespace seamtest
