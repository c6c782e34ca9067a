// The safe-file helper over POSIX calls; opens, writes, flushes and renames
// go through the system-call table so that tests can make them fail.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "util/safe_file.h"
#include "util/syscalls_posix.h"

namespace zebutil {
namespace {

int openNoFollow(const char* path, int flags) {
  int fd;
  do {
    fd = sys::open(path, flags | O_NOFOLLOW | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

std::string ownerText(uid_t uid) {
  return std::to_string(static_cast<unsigned long>(uid));
}

// "" when st is a regular file of the effective user, else why not.
std::string notOwnFile(const std::string& path, const struct stat& st) {
  if (S_ISLNK(st.st_mode)) return path + " is a symbolic link";
  if (!S_ISREG(st.st_mode)) return path + " is not a regular file";
  if (st.st_uid != ::geteuid()) return path + " is owned by user " + ownerText(st.st_uid);
  return std::string();
}

std::string openFailure(const std::string& path, int error) {
  // O_NOFOLLOW answers ELOOP for a link at the last component.
  if (error == ELOOP) return path + " is a symbolic link";
  return "cannot open " + path + ": " + std::strerror(error);
}

std::string folderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

void setWhy(std::string* why, std::string text) {
  if (why) *why = std::move(text);
}

}  // namespace

SafeFile::~SafeFile() {
  if (valid()) ::close(static_cast<int>(handle_));
}

SafeFile& SafeFile::operator=(SafeFile&& other) noexcept {
  if (this != &other) {
    if (valid()) ::close(static_cast<int>(handle_));
    handle_ = std::exchange(other.handle_, kInvalid);
    error_ = std::move(other.error_);
  }
  return *this;
}

SafeFile SafeFile::createNew(const char* path) {
  SafeFile file;
  if (path == nullptr || *path == '\0') {
    file.error_ = "no file name";
    return file;
  }
  const int fd = openNoFollow(path, O_RDWR | O_CREAT | O_EXCL);
  if (fd < 0) {
    file.error_ = errno == EEXIST ? std::string(path) + " exists already" : openFailure(path, errno);
    return file;
  }
  // The umask could have narrowed nothing further than 0600, but a
  // permissive default ACL of the folder could have widened it.
  if (::fchmod(fd, 0600) != 0) {
    file.error_ = openFailure(path, errno);
    ::close(fd);
    ::unlink(path);
    return file;
  }
  file.handle_ = fd;
  return file;
}

SafeFile SafeFile::openOwn(const char* path) {
  SafeFile file;
  if (path == nullptr || *path == '\0') {
    file.error_ = "no file name";
    return file;
  }
  const int fd = openNoFollow(path, O_RDWR | O_CREAT);
  if (fd < 0) {
    file.error_ = openFailure(path, errno);
    return file;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    file.error_ = openFailure(path, errno);
  } else {
    file.error_ = notOwnFile(path, st);
  }
  if (!file.error_.empty()) {
    ::close(fd);
    return file;
  }
  file.handle_ = fd;
  return file;
}

bool SafeFile::write(const void* data, size_t size) {
  const char* at = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = sys::write(static_cast<int>(handle_), at, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool SafeFile::sync() {
  return valid() && sys::fsync(static_cast<int>(handle_)) == 0;
}

bool SafeFile::close() {
  if (!valid()) return false;
  return ::close(static_cast<int>(std::exchange(handle_, kInvalid))) == 0;
}

bool writeFileSafely(const char* path, const std::string& bytes, std::string* why) {
  if (path == nullptr || *path == '\0') {
    setWhy(why, "no file name");
    return false;
  }
  const std::string target(path);
  struct stat st;
  if (::lstat(path, &st) == 0 && !S_ISLNK(st.st_mode)) {
    const std::string refused = notOwnFile(target, st);
    if (!refused.empty()) {
      setWhy(why, refused);
      return false;
    }
  }
  // One name per process: two processes writing the same file at once each
  // write their own and the later rename wins whole.
  const std::string fresh = target + ".new-" + std::to_string(static_cast<long>(::getpid()));
  ::unlink(fresh.c_str());  // left by a crash; unlinking a link never follows it
  SafeFile file = SafeFile::createNew(fresh.c_str());
  if (!file.valid()) {
    setWhy(why, file.error());
    return false;
  }
  if (!file.write(bytes.data(), bytes.size()) || !file.sync() || !file.close()) {
    setWhy(why, "cannot write " + fresh + ": " + std::strerror(errno));
    ::unlink(fresh.c_str());
    return false;
  }
  if (sys::rename(fresh.c_str(), path) != 0) {
    setWhy(why, "cannot replace " + target + ": " + std::strerror(errno));
    ::unlink(fresh.c_str());
    return false;
  }
  int dir;
  do {
    dir = sys::open(folderOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  } while (dir < 0 && errno == EINTR);
  const bool flushed = dir >= 0 && sys::fsync(dir) == 0;
  if (dir >= 0) ::close(dir);
  if (!flushed) setWhy(why, "cannot flush the folder of " + target);
  return flushed;
}

bool trustEngineFolder(const char* folder, std::initializer_list<const char*> names, std::string* why) {
  if (folder == nullptr || *folder == '\0') return true;
  std::string base(folder);
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  struct stat st;
  // The folder itself may be a link the user made (a store moved to another
  // disk); what counts is the folder it leads to.
  if (::stat(base.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return true;
  if (st.st_uid != ::geteuid()) {
    setWhy(why, base + " is owned by user " + ownerText(st.st_uid));
    return false;
  }
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 &&
      ::chmod(base.c_str(), st.st_mode & 07777 & ~static_cast<mode_t>(S_IWGRP | S_IWOTH)) != 0) {
    setWhy(why, base + " is writable by group or others and cannot be closed: " + std::strerror(errno));
    return false;
  }
  for (const char* name : names) {
    const std::string path = base + "/" + name;
    if (::lstat(path.c_str(), &st) != 0) continue;
    const std::string refused = notOwnFile(path, st);
    if (!refused.empty()) {
      setWhy(why, refused);
      return false;
    }
  }
  return true;
}

}  // namespace zebutil
