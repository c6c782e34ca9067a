// The process marker on POSIX: a lock file in the user's runtime folder,
// held with open-file-description locks on byte 0. Every holder keeps a read
// lock, so the marker lives while any process holds it and is gone when the
// last one ends, crashed ones included. The first holder is the one whose
// write lock succeeds; it then turns that lock into a read lock in one step.
// The file is never unlinked: a new file under the same name would split
// the holders between two files.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "manager/zeb_process_mutex.h"

namespace zebsdk {
namespace {

// The folder must be the user's alone: anyone who can write into it could
// replace the marker. /tmp is shared by design; there the sticky bit keeps
// others from removing or renaming our file, and the file check does the rest.
bool isPrivateFolder(const char* path) {
  struct stat st;
  if (lstat(path, &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  return st.st_uid == geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool isStickyFolder(const char* path) {
  struct stat st;
  if (lstat(path, &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  return (st.st_mode & S_ISVTX) != 0 || (st.st_uid == geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0);
}

// The marker's path, or "" when no folder fit for it exists.
std::string markerPath(const char* name) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && runtime[0] == '/') {
    if (!isPrivateFolder(runtime)) return std::string();
    return std::string(runtime) + "/" + name + ".lock";
  }
  if (!isStickyFolder("/tmp")) return std::string();
  return std::string("/tmp/") + name + "-" + std::to_string(geteuid()) + ".lock";
}

bool lockByte0(int fd, short type, int command) {
  struct flock lock = {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 1;
  lock.l_pid = 0;  // required by open-file-description locks
  for (;;) {
    if (fcntl(fd, command, &lock) == 0) return true;
    if (errno != EINTR) return false;
  }
}

class ZEBProcessMutexImplPosix final : public ZEBProcessMutexImpl {
 public:
  explicit ZEBProcessMutexImplPosix(const char* name) {
    if (!name) return;
    existed_ = true;  // until proven the first holder
    const std::string path = markerPath(name);
    if (path.empty()) return;
    fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ < 0) return;
    struct stat st;
    if (fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
      closeFd();
      return;
    }
    if (lockByte0(fd_, F_WRLCK, F_OFD_SETLK)) {
      // Alone: keep only a shared hold so that later processes can join.
      if (lockByte0(fd_, F_RDLCK, F_OFD_SETLK)) {
        existed_ = false;
      } else {
        closeFd();
      }
      return;
    }
    if (errno != EAGAIN && errno != EACCES) {
      closeFd();
      return;
    }
    // Another holder; it may be between its write lock and its conversion.
    if (!lockByte0(fd_, F_RDLCK, F_OFD_SETLKW)) closeFd();
  }

  ~ZEBProcessMutexImplPosix() override { closeFd(); }

  ZEBProcessMutexImplPosix(const ZEBProcessMutexImplPosix&) = delete;
  ZEBProcessMutexImplPosix& operator=(const ZEBProcessMutexImplPosix&) = delete;

  bool isExist() override { return existed_; }

 private:
  void closeFd() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

  bool existed_ = false;
  int fd_ = -1;
};

}  // namespace

std::unique_ptr<ZEBProcessMutexImpl> createProcessMutexImpl(const char* name) {
  return std::make_unique<ZEBProcessMutexImplPosix>(name);
}

}  // namespace zebsdk
