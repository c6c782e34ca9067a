// FolderLock on Windows: a LockFileEx range lock on byte 0 of the lock file
// (released by the system when its holder ends).
#include <windows.h>

#include <string>

#include "util/folder_lock.h"
#include "util/layout_rules.h"
#include "util/wide_path.h"
#include "util/zebutil.h"

namespace zebutil {
namespace {

constexpr const char* kLockSuffix = zebsdk::layout::kRecoveryLockSuffix;

HANDLE asHandle(intptr_t value) {
  return reinterpret_cast<HANDLE>(value);
}

std::string withoutTrailingSeparators(const std::string& path) {
  std::string p(path);
  while (p.size() > 3 && (p.back() == '\\' || p.back() == '/')) p.pop_back();
  return p;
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
  if (unusable_ || path_.empty()) return false;
  WidePath wide(path_.c_str());
  HANDLE file =
      wide ? CreateFileW(wide.get(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr)
           : INVALID_HANDLE_VALUE;
  if (file == INVALID_HANDLE_VALUE) {
    unusable_ = true;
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
  return GetLastError() == ERROR_LOCK_VIOLATION ? Try::HeldElsewhere : Try::Failed;
}

void FolderLock::unlock() {
  if (!held_) return;
  held_ = false;
  OVERLAPPED at = {};
  at.Offset = static_cast<DWORD>(slot_);
  UnlockFileEx(asHandle(handle_), 0, 1, 0, &at);
}

std::string sharedFolderNameSuffix(const char* /*folder*/) {
  return std::string();
}

}  // namespace zebutil
