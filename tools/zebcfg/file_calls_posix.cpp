#include "file_calls.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include <zebsdk/zebsdk.h>

#include "file_util.h"
#include "platform.h"
#include "storage/engine_files.h"

namespace zebcfg {

bool isRegularFile(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool isFolder(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool pathExists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

int64_t modifiedSeconds(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_mtime) : 0;
}

uint64_t fileBytes(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

bool isEmptyFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0;
}

std::string localTimeText(int64_t seconds) {
  const time_t t = static_cast<time_t>(seconds);
  char text[64];
  struct tm local;
  localtime_r(&t, &local);
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S %z", &local);
  return text;
}

std::vector<std::string> folderEntryNames(const std::string& folder) {
  return sys::folderNames(folder);
}

bool mayShareStore(const std::string& folder) {
  const std::string lockFile = folder + "/" + zebsdk::kEngineLockFile;
  return ::access(folder.c_str(), W_OK) == 0 &&
         (::access(lockFile.c_str(), F_OK) != 0 || ::access(lockFile.c_str(), W_OK) == 0);
}

bool mayRead(const std::string& path) {
  return ::access(path.c_str(), R_OK) == 0;
}

bool mayWrite(const std::string& path) {
  return ::access(path.c_str(), W_OK) == 0;
}

MoveResult renameNoReplace(const std::string& from, const std::string& to, std::string* error) {
  auto failed = [&] {
    if (errno == EEXIST) return MoveResult::NameTaken;
    *error = "cannot move " + from + " to " + to + ": " + std::strerror(errno);
    return MoveResult::Failed;
  };
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
    return MoveResult::Moved;
  if (errno != EINVAL && errno != ENOSYS) return failed();
  // A file system without the flag: a hard link fails on an existing name.
  if (::link(from.c_str(), to.c_str()) != 0) return failed();
  if (::unlink(from.c_str()) == 0) return MoveResult::Moved;
  const int saved = errno;
  ::unlink(to.c_str());
  errno = saved;
  return failed();
}

bool renameOver(const std::string& from, const std::string& to, std::string* error) {
  if (::rename(from.c_str(), to.c_str()) == 0) return true;
  *error = "cannot move " + from + " to " + to + ": " + std::strerror(errno);
  return false;
}

bool removeFile(const std::string& path) {
  return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

void removeTree(const std::string& folder) {
  // A link in the folder's place is removed, never followed: what it points
  // to is not ours to empty.
  struct stat self;
  if (::lstat(folder.c_str(), &self) != 0) return;
  if (!S_ISDIR(self.st_mode)) {
    ::unlink(folder.c_str());
    return;
  }
  for (const std::string& name : folderEntryNames(folder)) {
    const std::string path = folder + "/" + name;
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      removeTree(path);
    } else {
      ::unlink(path.c_str());
    }
  }
  ::rmdir(folder.c_str());
}

bool makePrivateFolder(const std::string& folder) {
  return ::mkdir(folder.c_str(), 0700) == 0;
}

std::string makePrivateTempFolder(const std::string& hint, std::string* error) {
  // mkdtemp makes a folder of mode 0700 under a name nobody had: safe in
  // a folder others may write into too.
  const char* tmpdir = std::getenv("TMPDIR");
  const std::string parent = tmpdir != nullptr && tmpdir[0] == '/' ? tmpdir : "/tmp";
  std::string pattern = parent + "/zebcfg-" + hint + "-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    *error = "cannot make a private folder in " + parent + ": " + std::strerror(errno);
    return std::string();
  }
  return pattern;
}

void syncFolder(const std::string& folder) {
  const Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.ok()) ::fsync(fd.get());
}

std::optional<uint64_t> freeBytesAt(const std::string& path) {
  struct statvfs vfs;
  if (::statvfs(path.c_str(), &vfs) != 0) return std::nullopt;
  return static_cast<uint64_t>(vfs.f_bavail) * static_cast<uint64_t>(vfs.f_frsize);
}

FileIdentity fileIdentity(const std::string& path) {
  struct stat st;
  FileIdentity id;
  if (::stat(path.c_str(), &st) == 0)
    id = FileIdentity{true, static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  return id;
}

std::string lastSystemError() {
  return std::strerror(errno);
}

std::string sdkLibraryFolder() {
  Dl_info where;
  if (::dladdr(reinterpret_cast<void*>(&createZEBHandlerCallback), &where) == 0 || where.dli_fname == nullptr)
    return std::string();
  char* resolved = ::realpath(where.dli_fname, nullptr);
  if (resolved == nullptr) return std::string();
  std::string path = resolved;
  ::free(resolved);
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

}  // namespace zebcfg
