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

// The paths name the two descriptors in a failure.
SysResult copyBytes(int from, const char* fromPath, int to, const char* toPath) {
  constexpr size_t kChunk = 1 << 16;
  std::unique_ptr<char[]> buffer(new char[kChunk]);
  for (;;) {
    ssize_t n = ::read(from, buffer.get(), kChunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return SysResult::lastError("read", fromPath);
    }
    if (n == 0) return SysResult();
    if (!writeAll(to, buffer.get(), static_cast<size_t>(n))) return SysResult::lastError("write", toPath);
  }
}

bool isAbsolute(const char* path) {
  return path && path[0] == '/';
}

// Creates every missing ancestor of path (not path itself) with mode.
SysResult makeParents(const std::string& path, mode_t mode) {
  for (size_t pos = path.find('/', 1); pos != std::string::npos; pos = path.find('/', pos + 1)) {
    if (path[pos - 1] == '/') continue;  // repeated separator
    std::string prefix = path.substr(0, pos);
    if (::mkdir(prefix.c_str(), mode) == 0) continue;
    if (errno != EEXIST) return SysResult::lastError("mkdir", prefix);
    if (!isDirExist(prefix.c_str())) return SysResult::refused("mkdir", prefix, "is not a folder");
  }
  return SysResult();
}

}  // namespace

int openRetrying(const char* path, int flags, mode_t mode) {
  int fd;
  do {
    fd = sys::open(path, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

SysResult syncPath(const char* path, int flags) {
  UniqueFd fd(openRetrying(path, O_RDONLY | flags));
  if (!fd.valid()) return SysResult::lastError("open", path);
  if (sys::fsync(fd.get()) != 0) return SysResult::lastError("fsync", path);
  if (!fd.close()) return SysResult::lastError("close", path);
  return SysResult();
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

SysResult renameNoReplace(const char* from, const char* to, bool* linked) {
  *linked = false;
  if (sys::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return SysResult();
  if (errno != EINVAL && errno != ENOSYS) return SysResult::lastError("renameat2", from, to);
  // A link is created only where the target is free.
  if (::link(from, to) != 0) return SysResult::lastError("link", from, to);
  *linked = true;
  return SysResult();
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

SysResult mkpath(const char* path) {
  if (!isAbsolute(path)) return SysResult::refused("mkdir", path ? path : "", "is not an absolute path");
  std::string p = withoutTrailingSeparators(path);
  struct stat st;
  if (::lstat(p.c_str(), &st) == 0) return SysResult::refused("mkdir", p, "exists already");
  if (auto made = makeParents(p, 0755); !made) return made;
  if (::mkdir(p.c_str(), 0755) != 0) return SysResult::lastError("mkdir", p);
  return SysResult();
}

SysResult deleteFile(const char* path) {
  if (!path) return SysResult::refused("unlink", "", "no path");
  struct stat st;
  if (::lstat(path, &st) != 0) return SysResult::lastError("lstat", path);
  if (S_ISDIR(st.st_mode)) return SysResult::refused("unlink", path, "is a folder");
  if (::unlink(path) != 0) return SysResult::lastError("unlink", path);
  return SysResult();
}

SysResult moveFile(const char* from, const char* to) {
  if (!from || !to) return SysResult::refused("move", from ? from : "", "no path");
  struct stat st;
  if (::stat(from, &st) != 0) return SysResult::lastError("stat", from);
  if (S_ISDIR(st.st_mode)) return SysResult::refused("move", from, "is a folder");
  bool linked = false;
  if (auto renamed = renameNoReplace(from, to, &linked); !renamed) return renamed;
  if (!linked || ::unlink(from) == 0) return SysResult();
  auto failed = SysResult::lastError("unlink", from);
  ::unlink(to);
  return failed;
}

SysResult moveDir(const char* from, const char* to) {
  if (!from || !to) return SysResult::refused("move", from ? from : "", "no path");
  if (!isDirExist(from)) return SysResult::refused("move", from, "is not a folder");
  if (isFileExist(to) || isDirExist(to)) return SysResult::refused("move", to, "exists already");
  if (sys::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return SysResult();
  if (errno != EINVAL && errno != ENOSYS) return SysResult::lastError("renameat2", from, to);
  // No rename without replacing on this file system: the target was free a
  // moment ago, and a plain rename replaces nothing but an empty folder.
  if (sys::rename(from, to) != 0) return SysResult::lastError("rename", from, to);
  return SysResult();
}

SysResult copyFile(const char* from, const char* to) {
  if (!from || !to) return SysResult::refused("copy", from ? from : "", "no path");
  UniqueFd source(openRetrying(from, O_RDONLY));
  if (!source.valid()) return SysResult::lastError("open", from);
  struct stat st;
  if (::fstat(source.get(), &st) != 0) return SysResult::lastError("fstat", from);
  if (S_ISDIR(st.st_mode)) return SysResult::refused("copy", from, "is a folder");
  // A fresh file rather than truncating the old one: the mode is ours, and a
  // link planted at the target is removed instead of written through.
  // Another user's file there is refused and stays.
  struct stat old;
  if (::lstat(to, &old) == 0 && !S_ISLNK(old.st_mode)) {
    if (!S_ISREG(old.st_mode)) return SysResult::refused("copy", to, "is not a regular file");
    if (old.st_uid != ::geteuid()) return SysResult::refused("copy", to, "is another user's file");
  }
  if (::unlink(to) != 0 && errno != ENOENT) return SysResult::lastError("unlink", to);
  SafeFile created = SafeFile::createNew(to);
  if (!created.valid()) return SysResult::lastError("open", to);
  UniqueFd target(static_cast<int>(created.release()));
  SysResult result = copyBytes(source.get(), from, target.get(), to);
  if (result && sys::fsync(target.get()) != 0) result = SysResult::lastError("fsync", to);
  if (!target.close() && result) result = SysResult::lastError("close", to);
  if (!result) ::unlink(to);
  return result;
}

SysResult replaceFile(const char* from, const char* to) {
  if (!from || !to) return SysResult::refused("rename", from ? from : "", "no path");
  if (auto flushed = syncPath(from, 0); !flushed) return flushed;
  if (sys::rename(from, to) != 0) return SysResult::lastError("rename", from, to);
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

SysResult makePrivateDir(const char* folder) {
  if (!isAbsolute(folder))
    return SysResult::refused("mkdir", folder ? folder : "", "is not an absolute path");
  std::string p = withoutTrailingSeparators(folder);
  if (auto made = makeParents(p, 0755); !made) return made;
  // mkdir never follows a link at the last component (EEXIST then).
  if (::mkdir(p.c_str(), 0700) != 0 && errno != EEXIST) return SysResult::lastError("mkdir", p);
  if (std::string why = whyNotPrivate(p.c_str()); !why.empty())
    return SysResult::refused("", std::string(), std::move(why));
  return SysResult();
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
