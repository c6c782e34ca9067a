#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <string>

#include "util/syscalls_posix.h"
#include "util/zebutil_space.h"

namespace zebutil {

int64_t openFileSize(FileHandle file) {
  // The size alone: a query that asks for the times makes a kernel with
  // fine-grained timestamps give the engine's next page write a new
  // modification time, a journaled inode update in every commit (a fifth of
  // a durable setValue's cost). fstat is the fallback where statx is refused.
  struct statx stx;
  if (statx(static_cast<int>(file), "", AT_EMPTY_PATH, STATX_SIZE, &stx) == 0 &&
      (stx.stx_mask & STATX_SIZE) != 0) {
    return static_cast<int64_t>(stx.stx_size);
  }
  struct stat st;
  if (fstat(static_cast<int>(file), &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

int reserveFileBlocks(FileHandle file, uint64_t end) {
  if (end == 0) return 0;
  int rc;
  do {
    rc = sys::fallocate(static_cast<int>(file), FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(end));
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) return 0;
  // No way to reserve on this file system (or for this kind of file).
  if (errno == EOPNOTSUPP || errno == ENOSYS || errno == ENODEV) return 0;
  return errno;
}

bool isNoSpaceError(int code) {
  return code == ENOSPC || code == EDQUOT || code == EFBIG;
}

std::string fileIdentity(const char* path) {
  struct stat st;
  if (path == nullptr || lstat(path, &st) != 0) return std::string();
  return std::to_string(static_cast<unsigned long long>(st.st_dev)) + ":" +
         std::to_string(static_cast<unsigned long long>(st.st_ino));
}

}  // namespace zebutil
