/*
 * Takes and probes fcntl open-file-description locks on a file beside a database folder and on the
 * engine's files inside it. RecoveryLock retries until a deadline, EngineFilesLock tries each file
 * once, and engineFilesInUse only asks and takes no lock. The descriptors belong to Fd members, so
 * a lock lasts as long as the object that won it.
 */
#include "recovery_lock.h"

#include "storage/engine_files.h"
#include "util/layout_rules.h"
#include "util/safe_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <utility>

namespace zebcfg {
namespace {

// The size test keeps the root: "/data//" becomes "/data", while "/" stays "/".
std::string withoutTrailingSlash(std::string folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

bool setLock(int fd, short type) {
  // The braces also zero l_pid, which the kernel requires for open-file-description commands;
  // otherwise it answers EINVAL.
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 0;  // the whole file
  return ::fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

// Another process's lock on the whole of fd's file, described; empty when none.
std::string conflict(int fd, const std::string& path) {
  struct flock fl {};
  // Probing for a write lock finds shared and exclusive holders alike; a read probe would miss the
  // shared ones.
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 0;
  if (::fcntl(fd, F_OFD_GETLK, &fl) != 0)
    return "its lock file " + path + " cannot be probed: " + std::strerror(errno);
  if (fl.l_type == F_UNLCK) return "";
  std::string text = std::string(fl.l_type == F_WRLCK ? "an exclusive" : "a shared") + " lock on " + path;
  // The kernel reports -1 here for an open-file-description lock, so only a classic process lock
  // names its holder.
  if (fl.l_pid > 0) text += " held by process " + std::to_string(fl.l_pid);
  return text;
}

int openEngineFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  // Read-only is enough for a probe: F_OFD_GETLK needs no write access, unlike taking an exclusive
  // lock.
  if (fd < 0 && errno == EACCES) fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  return fd;
}

}  // namespace

std::string RecoveryLock::pathFor(const std::string& folder) {
  return zebsdk::layout::besideFolder(folder, zebsdk::layout::kRecoveryLockSuffix);
}

RecoveryLock::RecoveryLock(const std::string& folder, Mode mode, int waitMs) : path_(pathFor(folder)) {
  zebutil::SafeFile file = zebutil::SafeFile::openOwn(path_.c_str());
  if (!file.valid()) {
    error_ = "the recovery lock is not trusted: " + file.error();
    return;
  }
  Fd fd(static_cast<int>(file.release()));
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  const short type = mode == Mode::Exclusive ? F_WRLCK : F_RDLCK;
  for (;;) {
    if (setLock(fd.get(), type)) {
      // fd_ is filled only on success, so held() stays false on the other paths, where the local
      // fd closes the file.
      fd_ = std::move(fd);
      return;
    }
    if (errno != EAGAIN && errno != EACCES && errno != EINTR) {
      error_ = "cannot lock " + path_ + ": " + std::strerror(errno);
      break;
    }
    // Checked after the attempt, so a waitMs of 0 still gets one try.
    if (std::chrono::steady_clock::now() >= until) {
      busy_ = true;
      error_ = "another process holds the recovery lock " + path_ +
               (mode == Mode::Exclusive ? " (it is opening or recovering the store)"
                                        : " (it is recovering the store)");
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

RecoveryLock::~RecoveryLock() = default;

bool engineFilesInUse(const std::string& folder, std::string* how) {
  for (const char* name : {zebsdk::kEngineLockFile, zebsdk::kEngineDataFile}) {
    const std::string path = withoutTrailingSlash(folder) + "/" + name;
    const Fd fd(openEngineFile(path));
    if (!fd.ok()) continue;  // a file that is not there is held by nobody
    const std::string found = conflict(fd.get(), path);
    if (!found.empty()) {
      *how = found;
      return true;
    }
  }
  return false;
}

EngineFilesLock::EngineFilesLock(const std::string& folder) {
  const std::string names[2] = {zebsdk::kEngineLockFile, zebsdk::kEngineDataFile};
  for (int i = 0; i < 2; ++i) {
    const std::string path = withoutTrailingSlash(folder) + "/" + names[i];
    fds_[i].reset(::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
    if (!fds_[i].ok()) {
      // An absent file leaves its slot empty and does not keep held() from becoming true.
      if (errno == ENOENT) continue;
      how_ = "cannot open " + path + ": " + std::strerror(errno);
      return;
    }
    if (!setLock(fds_[i].get(), F_WRLCK)) {
      how_ = conflict(fds_[i].get(), path);
      if (how_.empty()) how_ = "cannot lock " + path + ": " + std::strerror(errno);
      return;
    }
  }
  ok_ = true;
}

EngineFilesLock::~EngineFilesLock() = default;

}  // namespace zebcfg
