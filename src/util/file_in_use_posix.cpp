// The in-use probes over open-file-description locks. The engine locks its
// files with the same kind of lock on Linux, so a probe with F_OFD_GETLK
// sees every process that has a database open, this one included (locks of
// other open file descriptions conflict), and closing the probe's
// descriptor releases nothing of the engine's.
#include <fcntl.h>

#include <cerrno>
#include <string>

#include "util/file_in_use.h"
#include "util/file_ops_posix.h"
#include "util/unique_fd_posix.h"

namespace zebutil {
namespace {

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

bool isEngineLockHeldExclusively(const char* folder, const char* lockFile) {
  if (folder == nullptr || *folder == '\0' || lockFile == nullptr) return false;
  const std::string path = withoutTrailingSeparators(folder) + "/" + lockFile;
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

bool isFileInUse(const char* folder, const char* name) {
  if (folder == nullptr || *folder == '\0' || name == nullptr) return false;
  return lockedByAnyone(withoutTrailingSeparators(folder) + "/" + name);
}

}  // namespace zebutil
