// FolderLock and the in-use probe on Windows: a LockFileEx range lock on
// byte 0 of the lock file (released by the system when its holder ends), and
// the system's own sharing rules, which refuse an exclusive open of a file
// another handle has open.
#include <windows.h>

#include <string>

#include "util/folder_lock.h"
#include "util/wide_path.h"
#include "util/zebutil.h"

namespace zebutil {
namespace {

constexpr const char* kLockSuffix = ".recovery.lock";

HANDLE asHandle(intptr_t value) {
  return reinterpret_cast<HANDLE>(value);
}

std::string withoutTrailingSeparators(const std::string& path) {
  std::string p(path);
  while (p.size() > 3 && (p.back() == '\\' || p.back() == '/')) p.pop_back();
  return p;
}

// The file exists and some handle has it open.
bool openElsewhere(const std::string& path) {
  WidePath wide(path.c_str());
  if (!wide) return false;
  // A folder in the place of an engine file is damage, not a user: the
  // engine opens no folder as its file, and the open below would be refused
  // for any folder (it lacks the backup-semantics flag), open or not.
  const DWORD attributes = GetFileAttributesW(wide.get());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return false;
  HANDLE file =
      CreateFileW(wide.get(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    CloseHandle(file);
    return false;
  }
  const DWORD error = GetLastError();
  return error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND;
}

}  // namespace

std::string FolderLock::lockPathFor(const char* folder, const char* suffix) {
  if (folder == nullptr || *folder == '\0') return std::string();
  return withoutTrailingSeparators(normalizePath(folder)) + (suffix != nullptr ? suffix : kLockSuffix);
}

FolderLock::FolderLock(const char* folder, const char* suffix) : path_(lockPathFor(folder, suffix)) {}

FolderLock::~FolderLock() {
  unlock();
  if (handle_ != -1) CloseHandle(asHandle(handle_));
}

bool FolderLock::openFile() {
  if (handle_ != -1) return true;
  if (path_.empty()) {
    failure_ = SysResult::refused("CreateFileW", path_, "no path");
    return false;
  }
  if (unusable_) return false;  // the reason of the first try stays
  WidePath wide(path_.c_str());
  if (!wide) {
    unusable_ = true;
    failure_ = SysResult::refused("CreateFileW", path_, "is not valid UTF-8");
    return false;
  }
  HANDLE file = CreateFileW(wide.get(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    unusable_ = true;
    failure_ = SysResult::lastError("CreateFileW", path_);
    return false;
  }
  handle_ = reinterpret_cast<intptr_t>(file);
  return true;
}

FolderLock::Try FolderLock::tryOnce(Mode mode, int slot) {
  OVERLAPPED at = {};
  at.Offset = static_cast<DWORD>(slot);
  DWORD flags = LOCKFILE_FAIL_IMMEDIATELY;
  if (mode == Mode::Exclusive) flags |= LOCKFILE_EXCLUSIVE_LOCK;
  if (LockFileEx(asHandle(handle_), flags, 0, 1, 0, &at) != 0) return Try::Taken;
  if (GetLastError() == ERROR_LOCK_VIOLATION) return Try::HeldElsewhere;
  failure_ = SysResult::lastError("LockFileEx", path_);
  return Try::Failed;
}

void FolderLock::unlock() {
  if (!held_) return;
  held_ = false;
  OVERLAPPED at = {};
  at.Offset = static_cast<DWORD>(slot_);
  UnlockFileEx(asHandle(handle_), 0, 1, 0, &at);
}

bool isEngineLockHeldExclusively(const char* /*folder*/) {
  // Not asked on Windows: the open there goes on as it always did.
  return false;
}

bool isDbInUse(const char* folder) {
  if (folder == nullptr || *folder == '\0') return false;
  const std::string base = withoutTrailingSeparators(normalizePath(folder)) + "\\";
  return openElsewhere(base + "mdbx.lck") || openElsewhere(base + "mdbx.dat");
}

bool placeFile(const char* from, const char* to) {
  if (from == nullptr || to == nullptr || !isFileExist(from)) return false;
  WidePath wideFrom(from);
  WidePath wideTo(to);
  if (!wideFrom || !wideTo) return false;
  HANDLE file = CreateFileW(wideFrom.get(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  const bool flushed = FlushFileBuffers(file) != 0;
  if (CloseHandle(file) == 0 || !flushed) return false;
  // Without MOVEFILE_REPLACE_EXISTING the move fails where to exists; the
  // write-through returns once the rename is on the disk (the folder's
  // flush on POSIX).
  return MoveFileExW(wideFrom.get(), wideTo.get(), MOVEFILE_WRITE_THROUGH) != 0;
}

std::string sharedFolderNameSuffix(const char* /*folder*/) {
  return std::string();
}

}  // namespace zebutil
