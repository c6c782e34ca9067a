// zebutil file and folder operations over POSIX calls. Paths go to the
// system as they are (no conversion, no length limit).
#include <fcntl.h>
#include <stdio.h>  // renameat2
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>

#include "util/file_ops_posix.h"
#include "util/safe_file.h"
#include "util/syscalls_posix.h"
#include "util/unique_fd_posix.h"
#include "util/zebutil.h"

namespace zebutil {
namespace {

bool writeAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = sys::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool copyBytes(int from, int to) {
  constexpr size_t kChunk = 1 << 16;
  std::unique_ptr<char[]> buffer(new char[kChunk]);
  for (;;) {
    ssize_t n = ::read(from, buffer.get(), kChunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    if (!writeAll(to, buffer.get(), static_cast<size_t>(n))) return false;
  }
}

bool isAbsolute(const char* path) {
  return path && path[0] == '/';
}

// Creates every missing ancestor of path (not path itself) with mode.
bool makeParents(const std::string& path, mode_t mode) {
  for (size_t pos = path.find('/', 1); pos != std::string::npos; pos = path.find('/', pos + 1)) {
    if (path[pos - 1] == '/') continue;  // repeated separator
    std::string prefix = path.substr(0, pos);
    if (::mkdir(prefix.c_str(), mode) != 0 && !(errno == EEXIST && isDirExist(prefix.c_str()))) return false;
  }
  return true;
}

}  // namespace

int openRetrying(const char* path, int flags, mode_t mode) {
  int fd;
  do {
    fd = sys::open(path, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

bool syncPath(const char* path, int flags) {
  UniqueFd fd(openRetrying(path, O_RDONLY | flags));
  return fd.valid() && sys::fsync(fd.get()) == 0 && fd.close();
}

std::string parentOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string withoutTrailingSeparators(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

bool renameNoReplace(const char* from, const char* to, bool* linked) {
  *linked = false;
  if (sys::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A link is created only where the target is free.
  if (::link(from, to) != 0) return false;
  *linked = true;
  return true;
}

char pathSeparator() {
  return '/';
}

bool isDirExist(const char* path) {
  struct stat st;
  return path && ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

bool isFileExist(const char* path) {
  struct stat st;
  return path && ::stat(path, &st) == 0 && !S_ISDIR(st.st_mode);
}

bool mkpath(const char* path) {
  if (!isAbsolute(path)) return false;
  std::string p = withoutTrailingSeparators(path);
  struct stat st;
  if (::lstat(p.c_str(), &st) == 0) return false;
  if (!makeParents(p, 0755)) return false;
  return ::mkdir(p.c_str(), 0755) == 0;
}

bool deleteFile(const char* path) {
  struct stat st;
  if (!path || ::lstat(path, &st) != 0 || S_ISDIR(st.st_mode)) return false;
  return ::unlink(path) == 0;
}

bool moveFile(const char* from, const char* to) {
  if (!from || !to || !isFileExist(from)) return false;
  bool linked = false;
  if (!renameNoReplace(from, to, &linked)) return false;
  if (!linked || ::unlink(from) == 0) return true;
  ::unlink(to);
  return false;
}

bool moveDir(const char* from, const char* to) {
  if (!from || !to || !isDirExist(from) || isFileExist(to) || isDirExist(to)) return false;
  if (sys::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // No rename without replacing on this file system: the target was free a
  // moment ago, and a plain rename replaces nothing but an empty folder.
  return sys::rename(from, to) == 0;
}

bool copyFile(const char* from, const char* to) {
  if (!from || !to) return false;
  UniqueFd source(openRetrying(from, O_RDONLY));
  struct stat st;
  if (!source.valid() || ::fstat(source.get(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
  // A fresh file rather than truncating the old one: the mode is ours, and a
  // link planted at the target is removed instead of written through.
  // Another user's file there is refused and stays.
  struct stat old;
  if (::lstat(to, &old) == 0 && !S_ISLNK(old.st_mode) &&
      (!S_ISREG(old.st_mode) || old.st_uid != ::geteuid())) {
    return false;
  }
  if (::unlink(to) != 0 && errno != ENOENT) return false;
  SafeFile created = SafeFile::createNew(to);
  if (!created.valid()) return false;
  UniqueFd target(static_cast<int>(created.release()));
  bool ok = copyBytes(source.get(), target.get()) && sys::fsync(target.get()) == 0;
  ok = target.close() && ok;
  if (!ok) ::unlink(to);
  return ok;
}

bool replaceFile(const char* from, const char* to) {
  if (!from || !to) return false;
  if (!syncPath(from, 0)) return false;
  if (sys::rename(from, to) != 0) return false;
  return syncPath(parentOf(to).c_str(), O_DIRECTORY);
}

uint64_t getFileSize(const char* path) {
  struct stat st;
  if (!path || ::stat(path, &st) != 0 || S_ISDIR(st.st_mode) || st.st_size < 0) return 0;
  return static_cast<uint64_t>(st.st_size);
}

bool runningUnderWine() {
  return false;
}

int64_t getCurrentTimeMs() {
  struct timespec now = {};
  if (sys::clockGettime(CLOCK_REALTIME, &now) != 0) return 0;
  // Truncating, like the division of the system's 100 ns ticks it stands for.
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

bool makePrivateDir(const char* folder) {
  if (!isAbsolute(folder)) return false;
  std::string p = withoutTrailingSeparators(folder);
  if (!makeParents(p, 0755)) return false;
  // mkdir never follows a link at the last component (EEXIST then).
  if (::mkdir(p.c_str(), 0700) != 0 && errno != EEXIST) return false;
  return whyNotPrivate(p.c_str()).empty();
}

std::string whyNotPrivate(const char* folder) {
  const std::string name = folder ? withoutTrailingSeparators(folder) : std::string();
  struct stat st;
  if (::lstat(name.c_str(), &st) != 0) return name + " is missing";
  if (S_ISLNK(st.st_mode)) return name + " is a symbolic link";
  if (!S_ISDIR(st.st_mode)) return name + " is not a folder";
  if (st.st_uid != ::geteuid()) {
    return name + " is owned by user " + std::to_string(static_cast<unsigned long>(st.st_uid));
  }
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return name + " is writable by group or others";
  return std::string();
}

}  // namespace zebutil
