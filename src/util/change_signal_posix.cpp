// The commit signal over POSIX calls: open without following a link, check
// what was opened, write one byte in place (the file never grows).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "util/change_signal.h"
#include "util/unique_fd_posix.h"

namespace zebutil {

bool signalChange(const char* folder) {
  const std::string path = changeSignalPath(folder);
  if (path.empty()) return false;
  // O_NONBLOCK: a pipe planted at the name must not hold the commit up.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600));
  if (!fd.valid()) return false;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return false;
  const char mark = '1';
  ssize_t n;
  do {
    n = ::pwrite(fd.get(), &mark, 1, 0);
  } while (n < 0 && errno == EINTR);
  return n == 1;
}

}  // namespace zebutil
