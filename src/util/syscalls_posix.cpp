#include "util/syscalls_posix.h"

#include <fcntl.h>
#include <stdio.h>  // renameat2
#include <sys/statvfs.h>
#include <unistd.h>

namespace zebutil {
namespace {

// open is variadic: the table holds a fixed signature.
int realOpen(const char* path, int flags, mode_t mode) {
  return ::open(path, flags, mode);
}

void setDefaults(Syscalls* table) {
  table->open.store(&realOpen);
  table->write.store(&::write);
  table->fsync.store(&::fsync);
  table->rename.store(&::rename);
  table->renameat2.store(&::renameat2);
  table->fallocate.store(&::fallocate);
  table->clockGettime.store(&::clock_gettime);
  table->statvfs.store(&::statvfs);
}

}  // namespace

Syscalls& syscalls() {
  // Filled before the first use on any thread (a function-local static is
  // initialised once, thread-safely), and never destroyed: exit-time flushes
  // still reach it.
  static Syscalls* const table = [] {
    auto* fresh = new Syscalls();
    setDefaults(fresh);
    return fresh;
  }();
  return *table;
}

void restoreSyscalls() {
  setDefaults(&syscalls());
}

}  // namespace zebutil
