// FolderLock and the in-use probe over open-file-description locks. The
// engine locks its files with the same kind of lock on Linux, so a probe
// with F_OFD_GETLK sees every process that has a database open, this one
// included (locks of other open file descriptions conflict), and closing
// the probe's descriptor releases nothing of the engine's.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "util/file_ops_posix.h"
#include "util/folder_lock.h"
#include "util/ofd_lock_posix.h"
#include "util/safe_file.h"
#include "util/unique_fd_posix.h"
#include "util/zebutil.h"

namespace zebutil {
namespace {

constexpr const char* kLockSuffix = ".recovery.lock";

bool setLock(int fd, int slot, short type) {
  return ofdLockByte(fd, slot, type, F_OFD_SETLK);
}

// Someone holds a lock anywhere in the file at path.
bool lockedByAnyone(const std::string& path) {
  const UniqueFd fd(openRetrying(path.c_str(), O_RDONLY | O_NOFOLLOW));
  if (!fd.valid()) return errno != ENOENT;
  struct flock probe = {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  probe.l_start = 0;
  probe.l_len = 0;  // the whole file and beyond: the engine locks at offsets past its end
  probe.l_pid = 0;
  const bool asked = ::fcntl(fd.get(), F_OFD_GETLK, &probe) == 0;
  return !asked || probe.l_type != F_UNLCK;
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
  if (path_.empty() || path_[0] != '/') {
    failure_ = SysResult::refused("open", path_, "is not an absolute path");
    return false;
  }
  if (unusable_) return false;  // the reason of the first try stays
  SafeFile file = SafeFile::openOwn(path_.c_str());
  if (!file.valid()) {
    unusable_ = true;
    failure_ = SysResult::refused("open", std::string(), file.error());
    return false;
  }
  handle_ = file.release();
  return true;
}

FolderLock::Try FolderLock::tryOnce(Mode mode, int slot) {
  if (setLock(static_cast<int>(handle_), slot, mode == Mode::Exclusive ? F_WRLCK : F_RDLCK))
    return Try::Taken;
  if (errno == EAGAIN || errno == EACCES) return Try::HeldElsewhere;
  failure_ = SysResult::lastError("fcntl", path_);
  return Try::Failed;
}

void FolderLock::unlock() {
  if (!held_) return;
  held_ = false;
  setLock(static_cast<int>(handle_), slot_, F_UNLCK);
}

bool isEngineLockHeldExclusively(const char* folder) {
  if (folder == nullptr || *folder == '\0') return false;
  const std::string path = withoutTrailingSeparators(folder) + "/mdbx.lck";
  const UniqueFd fd(openRetrying(path.c_str(), O_RDONLY | O_NOFOLLOW));
  if (!fd.valid()) return false;
  // The engine's set-up holds a write lock on byte 0 and everyone else waits
  // for a read lock there: a read lock that would conflict is that holder.
  struct flock probe = {};
  probe.l_type = F_RDLCK;
  probe.l_whence = SEEK_SET;
  probe.l_start = 0;
  probe.l_len = 1;
  probe.l_pid = 0;
  return ::fcntl(fd.get(), F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
}

bool isDbInUse(const char* folder) {
  if (folder == nullptr || *folder == '\0') return false;
  const std::string base = withoutTrailingSeparators(folder) + "/";
  return lockedByAnyone(base + "mdbx.lck") || lockedByAnyone(base + "mdbx.dat");
}

bool placeFile(const char* from, const char* to) {
  if (from == nullptr || to == nullptr || !isFileExist(from)) return false;
  if (!syncPath(from, 0)) return false;
  bool linked = false;
  if (!renameNoReplace(from, to, &linked)) return false;
  if (linked) ::unlink(from);
  // The file is in place: a folder that cannot be flushed does not undo it.
  static_cast<void>(syncPath(parentOf(to).c_str(), O_DIRECTORY));
  return true;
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
