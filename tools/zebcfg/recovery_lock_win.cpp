// The locks of recovery_lock.h and file_util.h on Windows: LockFileEx range
// locks on byte 0, as the SDK takes its recovery lock there (the system
// drops them when their holder ends), and the system's sharing rules for the
// engine's files: an open that shares nothing fails while any other handle
// has the file open, and keeps every later open out while it is held.
#include <windows.h>

#include <io.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <utility>

#include "platform.h"
#include "recovery_lock.h"
#include "storage/engine_files.h"
#include "util/safe_file.h"
#include "util/wide_path.h"

namespace zebcfg {
namespace {

std::string withoutTrailingSeparator(std::string folder) {
  while (folder.size() > 3 && (folder.back() == '/' || folder.back() == '\\')) folder.pop_back();
  return folder;
}

HANDLE handleOf(const Fd& fd) {
  return reinterpret_cast<HANDLE>(::_get_osfhandle(fd.get()));
}

// Locks byte 0; false with the system's error when another holds it.
bool lockByte(const Fd& fd, bool exclusive, bool wait) {
  OVERLAPPED at = {};
  DWORD flags = exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0;
  if (!wait) flags |= LOCKFILE_FAIL_IMMEDIATELY;
  return LockFileEx(handleOf(fd), flags, 0, 1, 0, &at) != 0;
}

// An open of path that shares nothing but renaming (a restore moves the
// data file it holds aside): INVALID_HANDLE_VALUE with the error when another
// handle has it open.
HANDLE openAlone(const std::string& path, DWORD* error) {
  zebutil::WidePath wide(path.c_str());
  if (!wide) {
    *error = ERROR_INVALID_NAME;
    return INVALID_HANDLE_VALUE;
  }
  HANDLE h = CreateFileW(wide.get(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  *error = h == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
  return h;
}

bool missing(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

}  // namespace

std::string RecoveryLock::pathFor(const std::string& folder) {
  return withoutTrailingSeparator(folder) + ".recovery.lock";
}

RecoveryLock::RecoveryLock(const std::string& folder, Mode mode, int waitMs) : path_(pathFor(folder)) {
  zebutil::SafeFile file = zebutil::SafeFile::openOwn(path_.c_str());
  if (!file.valid()) {
    error_ = "the recovery lock is not trusted: " + file.error();
    return;
  }
  Fd fd(sys::descriptorOf(file.release()));
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  for (;;) {
    if (lockByte(fd, mode == Mode::Exclusive, false)) {
      fd_ = std::move(fd);
      return;
    }
    if (GetLastError() != ERROR_LOCK_VIOLATION) {
      error_ = "cannot lock " + path_ + ": error " + std::to_string(GetLastError());
      break;
    }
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
    const std::string path = withoutTrailingSeparator(folder) + "\\" + name;
    DWORD error = 0;
    HANDLE h = openAlone(path, &error);
    if (h != INVALID_HANDLE_VALUE) {
      CloseHandle(h);
      continue;
    }
    if (missing(error)) continue;  // a file that is not there is held by nobody
    *how = error == ERROR_SHARING_VIOLATION ? path + " is open in another process"
                                            : path + " cannot be probed: error " + std::to_string(error);
    return true;
  }
  return false;
}

EngineFilesLock::EngineFilesLock(const std::string& folder) {
  const std::string names[2] = {zebsdk::kEngineLockFile, zebsdk::kEngineDataFile};
  for (int i = 0; i < 2; ++i) {
    const std::string path = withoutTrailingSeparator(folder) + "\\" + names[i];
    DWORD error = 0;
    HANDLE h = openAlone(path, &error);
    if (h == INVALID_HANDLE_VALUE) {
      if (missing(error)) continue;
      how_ = error == ERROR_SHARING_VIOLATION ? path + " is open in another process"
                                              : "cannot open " + path + ": error " + std::to_string(error);
      return;
    }
    // Held open sharing nothing: nobody opens the store meanwhile.
    fds_[i].reset(sys::descriptorOf(reinterpret_cast<intptr_t>(h)));
  }
  ok_ = true;
}

EngineFilesLock::~EngineFilesLock() = default;

FileLock::FileLock(const std::string& lockPath) {
  zebutil::SafeFile file = zebutil::SafeFile::openOwn(lockPath.c_str());
  if (!file.valid()) {
    error_ = file.error();
    return;
  }
  fd_.reset(sys::descriptorOf(file.release()));
  if (!lockByte(fd_, true, true)) {
    error_ = "cannot lock " + lockPath + ": error " + std::to_string(GetLastError());
    fd_.reset();
  }
}

FileLock::~FileLock() = default;  // closing the descriptor releases the lock

}  // namespace zebcfg
