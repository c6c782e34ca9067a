// Failing stand-ins for the platform layer's system calls
// (util/syscalls_posix.h), for the seam rows. Each fails with the chosen
// error when its path holds the chosen text (every path when it is empty)
// and otherwise makes the real call; a row installs one with
// zebutil::ScopedSyscall, which puts the real call back when the row ends.
#pragma once

#include <sys/types.h>
#include <time.h>

#include <cstdint>

#include <string>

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

// The wall clock moved by offsetMs (the monotonic clock stays real).
void shiftWallClock(int64_t offsetMs);
int shiftedClockGettime(clockid_t clock, struct timespec* now);

}  // namespace seamtest
