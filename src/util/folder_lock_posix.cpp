// FolderLock over open-file-description locks, and the byte lock helpers
// (ofd_lock_posix.h) that the in-use probes and the process marker share.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "util/file_ops_posix.h"
#include "util/folder_lock.h"
#include "util/layout_rules.h"
#include "util/ofd_lock_posix.h"
#include "util/safe_file.h"
#include "util/unique_fd_posix.h"
#include "util/zebutil.h"

namespace zebutil {
namespace {

constexpr const char* kLockSuffix = zebsdk::layout::kRecoveryLockSuffix;

bool setLock(int fd, int slot, short type) {
  return ofdLockByte(fd, slot, type, F_OFD_SETLK);
}

}  // namespace

std::string FolderLock::lockPathFor(const char* folder, const char* suffix) {
  if (folder == nullptr || *folder == '\0') return std::string();
  return withoutTrailingSeparators(normalizePath(folder).c_str()) +
         (suffix != nullptr ? suffix : kLockSuffix);
}

FolderLock::FolderLock(const char* folder, const char* suffix) : path_(lockPathFor(folder, suffix)) {}

FolderLock::~FolderLock() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

bool FolderLock::openFile() {
  if (handle_ >= 0) return true;
  if (unusable_ || path_.empty() || path_[0] != '/') return false;
  SafeFile file = SafeFile::openOwn(path_.c_str());
  if (!file.valid()) {
    unusable_ = true;
    return false;
  }
  handle_ = file.release();
  return true;
}

FolderLock::Try FolderLock::tryOnce(Mode mode, int slot) {
  if (setLock(static_cast<int>(handle_), slot, mode == Mode::Exclusive ? F_WRLCK : F_RDLCK))
    return Try::Taken;
  return errno == EAGAIN || errno == EACCES ? Try::HeldElsewhere : Try::Failed;
}

void FolderLock::unlock() {
  if (!held_) return;
  held_ = false;
  setLock(static_cast<int>(handle_), slot_, F_UNLCK);
}

std::string sharedFolderNameSuffix(const char* folder) {
  struct stat st;
  if (folder == nullptr || ::stat(folder, &st) != 0) return std::string();
  if ((st.st_mode & S_IWOTH) == 0 && st.st_uid == ::geteuid()) return std::string();
  return "-" + std::to_string(static_cast<unsigned long>(::geteuid()));
}

bool ofdLockByte0(int fd, short type, int command) {
  return ofdLockByte(fd, 0, type, command);
}

bool ofdLockByte(int fd, long n, short type, int command) {
  struct flock lock = {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = static_cast<off_t>(n);
  lock.l_len = 1;
  lock.l_pid = 0;  // required by open-file-description locks
  for (;;) {
    if (::fcntl(fd, command, &lock) == 0) return true;
    if (errno != EINTR) return false;
  }
}

}  // namespace zebutil
