// The system calls of the POSIX platform layer that can fail in ways a test
// wants to provoke (a full disk, a failed flush or rename, a clock that
// jumps) are reached through one table of function pointers, each entry the
// real call unless a test replaced it (tests/faults/seam_fakes.h installs
// the failing stand-ins). The engine does its own I/O and is not routed
// through this table.
#pragma once

#include <fcntl.h>
#include <sys/types.h>
#include <time.h>

#include <atomic>

namespace zebutil {

struct Syscalls {
  using Open = int (*)(const char* path, int flags, mode_t mode);
  using Write = ssize_t (*)(int fd, const void* data, size_t size);
  using Fsync = int (*)(int fd);
  using Rename = int (*)(const char* from, const char* to);
  using Renameat2 = int (*)(int fromDir, const char* from, int toDir, const char* to, unsigned flags);
  using Fallocate = int (*)(int fd, int mode, off_t offset, off_t length);
  using ClockGettime = int (*)(clockid_t clock, struct timespec* now);

  // Atomic: a test may swap an entry while threads of the SDK call it (the
  // acquire load makes what the test set up for its replacement visible).
  std::atomic<Open> open;
  std::atomic<Write> write;
  std::atomic<Fsync> fsync;
  std::atomic<Rename> rename;
  std::atomic<Renameat2> renameat2;
  std::atomic<Fallocate> fallocate;
  std::atomic<ClockGettime> clockGettime;
};

// The process's table.
Syscalls& syscalls();
// Every entry back to the real call.
void restoreSyscalls();

namespace sys {

inline int open(const char* path, int flags, mode_t mode = 0) {
  return syscalls().open.load(std::memory_order_acquire)(path, flags, mode);
}
inline ssize_t write(int fd, const void* data, size_t size) {
  return syscalls().write.load(std::memory_order_acquire)(fd, data, size);
}
inline int fsync(int fd) {
  return syscalls().fsync.load(std::memory_order_acquire)(fd);
}
inline int rename(const char* from, const char* to) {
  return syscalls().rename.load(std::memory_order_acquire)(from, to);
}
inline int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
  return syscalls().renameat2.load(std::memory_order_acquire)(fromDir, from, toDir, to, flags);
}
inline int fallocate(int fd, int mode, off_t offset, off_t length) {
  return syscalls().fallocate.load(std::memory_order_acquire)(fd, mode, offset, length);
}
inline int clockGettime(clockid_t clock, struct timespec* now) {
  return syscalls().clockGettime.load(std::memory_order_acquire)(clock, now);
}

}  // namespace sys
}  // namespace zebutil

namespace zebutil {

// For tests: replaces one entry of the table while it lives, then puts back
// what was there.
//   ScopedSyscall<Syscalls::Fsync> failing(syscalls().fsync, &failingFsync);
template <typename Fn>
class ScopedSyscall {
 public:
  ScopedSyscall(std::atomic<Fn>& entry, Fn replacement)
      : entry_(entry), saved_(entry.exchange(replacement)) {}
  ~ScopedSyscall() { entry_.store(saved_); }
  ScopedSyscall(const ScopedSyscall&) = delete;
  ScopedSyscall& operator=(const ScopedSyscall&) = delete;

 private:
  std::atomic<Fn>& entry_;
  Fn saved_;
};

}  // namespace zebutil
