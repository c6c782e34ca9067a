// The process marker on POSIX: a lock file beside the store it guards, in
// the user's own configuration tree, held with open-file-description locks
// on byte 0. Every holder keeps a read lock, so the marker lives while any
// process holds it and is gone when the last one ends, crashed ones
// included. The first holder is the one whose write lock succeeds; it then
// turns that lock into a read lock in one step. The file is never unlinked:
// a new file under the same name would split the holders between two files.
//
// The folder is the store's, not the session's: processes of one store in
// different sessions (cron, su, ssh, a new login) see one marker. A folder
// or file that another user could have planted is never trusted: a folder
// not the user's alone or a marker that cannot be opened counts as another
// process running (the safe answer); a marker file another user owns is
// never taken for a running process of this user.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "util/file_ops_posix.h"
#include "util/ofd_lock_posix.h"
#include "util/safe_file.h"
#include "util/unique_fd_posix.h"
#include "util/zeb_process_mutex.h"
#include "util/zebutil.h"

namespace zebsdk {
namespace {

bool isPrivateFolder(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  return st.st_uid == ::geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool lockByte0(int fd, short type, int command) {
  return zebutil::ofdLockByte0(fd, type, command);
}

class ZEBProcessMutexImplPosix final : public ZEBProcessMutexImpl {
 public:
  ZEBProcessMutexImplPosix(const char* name, const std::string& folder) {
    if (!name) return;
    existed_ = true;  // until proven the first holder
    const std::string dir = zebutil::withoutTrailingSeparators(folder);
    if (dir.empty() || dir[0] != '/') {
      failure_ = zebutil::SysResult::refused("open", dir, "is not an absolute folder");
      return;
    }
    if (!isPrivateFolder(dir)) {
      failure_ = zebutil::SysResult::refused("", std::string(), zebutil::whyNotPrivate(dir.c_str()));
      return;
    }
    const std::string path = dir + "/" + name + ".lock";
    // Kept only once this process holds its read lock on the marker.
    zebutil::SafeFile file = zebutil::SafeFile::openOwn(path.c_str());
    if (!file.valid()) {
      failure_ = zebutil::SysResult::refused("open", std::string(), file.error());
      // Another user's file planted there says nothing about this user's
      // processes.
      struct stat st;
      if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid != ::geteuid())
        existed_ = false;
      return;
    }
    zebutil::UniqueFd fd(static_cast<int>(file.release()));
    if (lockByte0(fd.get(), F_WRLCK, F_OFD_SETLK)) {
      // Alone: keep only a shared hold so that later processes can join.
      if (!lockByte0(fd.get(), F_RDLCK, F_OFD_SETLK)) {
        failure_ = zebutil::SysResult::lastError("fcntl", path);
        return;
      }
      existed_ = false;
    } else if (errno != EAGAIN && errno != EACCES) {
      failure_ = zebutil::SysResult::lastError("fcntl", path);
      return;
    } else if (!lockByte0(fd.get(), F_RDLCK, F_OFD_SETLKW)) {
      // Another holder; it may be between its write lock and its conversion.
      failure_ = zebutil::SysResult::lastError("fcntl", path);
      return;
    }
    fd_.reset(fd.release());
  }

  ZEBProcessMutexImplPosix(const ZEBProcessMutexImplPosix&) = delete;
  ZEBProcessMutexImplPosix& operator=(const ZEBProcessMutexImplPosix&) = delete;

  bool isExist() override { return existed_; }
  const zebutil::SysResult& failure() const override { return failure_; }

 private:
  bool existed_ = false;
  zebutil::SysResult failure_;
  zebutil::UniqueFd fd_;
};

}  // namespace

std::unique_ptr<ZEBProcessMutexImpl> createProcessMutexImpl(const char* name, const std::string& folder) {
  return std::make_unique<ZEBProcessMutexImplPosix>(name, folder);
}

}  // namespace zebsdk
