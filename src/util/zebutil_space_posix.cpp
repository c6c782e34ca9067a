#include <errno.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cstdio>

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

namespace {

// statfs f_type values (linux/magic.h).
constexpr unsigned long kBtrfsMagic = 0x9123683EUL;
constexpr unsigned long kTmpfsMagic = 0x01021994UL;
constexpr unsigned long kExt4Magic = 0xEF53UL;
constexpr unsigned long kXfsMagic = 0x58465342UL;

unsigned long fileSystemType(const char* folder) {
  struct statfs st;
  if (folder == nullptr || statfs(folder, &st) != 0) return 0;
  return static_cast<unsigned long>(st.f_type);
}

}  // namespace

bool mapWritesSafe(const char* folder) {
  const unsigned long type = fileSystemType(folder);
  return type != kBtrfsMagic && type != kTmpfsMagic;
}

std::string fileSystemName(const char* folder) {
  const unsigned long type = fileSystemType(folder);
  switch (type) {
    case kBtrfsMagic:
      return "btrfs";
    case kTmpfsMagic:
      return "tmpfs";
    case kExt4Magic:
      return "ext4";
    case kXfsMagic:
      return "xfs";
    default:
      break;
  }
  char text[32];
  std::snprintf(text, sizeof(text), "0x%lx", type);
  return text;
}

SysResult reserveFileBlocksAt(const char* path, uint64_t bytes, int mode) {
  if (path == nullptr) return SysResult::refused("open", std::string(), "no path");
  const int fd = ::open(path, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) return SysResult::lastError("open", path);
  // On a copy-on-write file system every rewrite of a page needs new blocks,
  // which no reservation holds: a file that is still empty is switched to
  // rewriting in place (the flag takes only before the first byte), so that
  // its reserved blocks serve every later write.
  struct stat st;
  if (fstat(fd, &st) == 0 && st.st_size == 0) {
    struct statfs fsInfo;
    if (fstatfs(fd, &fsInfo) == 0 && static_cast<unsigned long>(fsInfo.f_type) == kBtrfsMagic) {
      int flags = 0;
      if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_NOCOW_FL) == 0) {
        flags |= FS_NOCOW_FL;
        static_cast<void>(::ioctl(fd, FS_IOC_SETFLAGS, &flags));
      }
    }
  }
  const int rc = reserveFileBlocks(static_cast<FileHandle>(fd), bytes);
  ::close(fd);
  if (rc != 0) return SysResult::failed("fallocate", path, rc);
  return SysResult();
}

bool hasBlocksForItsSize(const char* path) {
  struct stat st;
  if (path == nullptr || lstat(path, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) return false;
  return static_cast<uint64_t>(st.st_blocks) * 512 >= static_cast<uint64_t>(st.st_size);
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
