// zebutil file and folder operations over the wide-character Win32 calls:
// every UTF-8 path is converted to UTF-16 for its one system call.
#include <windows.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "util/wide_path.h"
#include "util/zebutil.h"
#include "util/zebutil_win.h"

namespace zebutil {
namespace {

constexpr DWORD kInvalidAttributes = INVALID_FILE_ATTRIBUTES;

DWORD attributesOf(const char* path) {
  WidePath wide(path);
  return wide ? GetFileAttributesW(wide.get()) : kInvalidAttributes;
}

bool isSeparator(char c) {
  return c == '\\' || c == '/';
}

// Drive-absolute (X:\...) or UNC (\\server\share...); drive-relative (X:foo)
// and rooted-on-the-current-drive (\foo) paths are relative to some state of
// the process and are refused like any relative path.
bool isAbsolute(const char* path) {
  if (!path || !path[0]) return false;
  if (isSeparator(path[0])) return isSeparator(path[1]);
  const char c = path[0];
  const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  return letter && path[1] == ':' && isSeparator(path[2]);
}

// Writes the file's buffered data to the disk; name is path in UTF-8, for
// the failure.
SysResult flushFile(const wchar_t* path, const char* name) {
  HANDLE file = CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return SysResult::lastError("CreateFileW", name);
  SysResult result;
  if (FlushFileBuffers(file) == 0) result = SysResult::lastError("FlushFileBuffers", name);
  if (CloseHandle(file) == 0 && result) result = SysResult::lastError("CloseHandle", name);
  return result;
}

std::string orEmpty(const char* text) {
  return text ? std::string(text) : std::string();
}

// A path that is null or not valid UTF-8 reaches no system call.
SysResult notConverted(const char* call, const char* path) {
  return SysResult::refused(call, orEmpty(path), path ? "is not valid UTF-8" : "no path");
}

}  // namespace

char pathSeparator() {
  return '\\';
}

bool isDirExist(const char* path) {
  const DWORD attributes = attributesOf(path);
  return attributes != kInvalidAttributes && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool isFileExist(const char* path) {
  const DWORD attributes = attributesOf(path);
  return attributes != kInvalidAttributes && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

SysResult deleteFile(const char* path) {
  WidePath wide(path);
  if (!wide) return notConverted("DeleteFileW", path);
  if (DeleteFileW(wide.get()) == 0) return SysResult::lastError("DeleteFileW", path);
  return SysResult();
}

namespace {

// MoveFileW never replaces an existing target (no MOVEFILE_REPLACE_EXISTING)
// and moves files and folders alike.
SysResult moveWithoutReplacing(const char* from, const char* to) {
  WidePath wideFrom(from);
  WidePath wideTo(to);
  if (!wideFrom) return notConverted("MoveFileW", from);
  if (!wideTo) return notConverted("MoveFileW", to);
  if (MoveFileW(wideFrom.get(), wideTo.get()) == 0) return SysResult::lastError("MoveFileW", from, to);
  return SysResult();
}

}  // namespace

SysResult moveFile(const char* from, const char* to) {
  if (!from || !to) return notConverted("MoveFileW", nullptr);
  if (!isFileExist(from)) return SysResult::refused("MoveFileW", from, "is not a file");
  return moveWithoutReplacing(from, to);
}

SysResult moveDir(const char* from, const char* to) {
  if (!from || !to) return notConverted("MoveFileW", nullptr);
  if (!isDirExist(from)) return SysResult::refused("MoveFileW", from, "is not a folder");
  return moveWithoutReplacing(from, to);
}

int64_t getCurrentTimeMs() {
  // Truncating, like the division of the system's 100 ns ticks it stands for.
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

SysResult copyFile(const char* from, const char* to) {
  WidePath wideFrom(from);
  WidePath wideTo(to);
  if (!wideFrom) return notConverted("CopyFileW", from);
  if (!wideTo) return notConverted("CopyFileW", to);
  // CopyFileW removes a target it could not finish itself; a source that
  // cannot be opened fails before the target is touched.
  if (!CopyFileW(wideFrom.get(), wideTo.get(), FALSE)) return SysResult::lastError("CopyFileW", from, to);
  SysResult flushed = flushFile(wideTo.get(), to);
  // A copy whose data may not have reached the disk is no backup.
  if (!flushed) DeleteFileW(wideTo.get());
  return flushed;
}

SysResult replaceFile(const char* from, const char* to) {
  WidePath wideFrom(from);
  WidePath wideTo(to);
  if (!wideFrom) return notConverted("MoveFileExW", from);
  if (!wideTo) return notConverted("MoveFileExW", to);
  if (auto flushed = flushFile(wideFrom.get(), from); !flushed) return flushed;
  // Write-through: the call returns only once the rename is on the disk.
  if (MoveFileExW(wideFrom.get(), wideTo.get(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) == 0)
    return SysResult::lastError("MoveFileExW", from, to);
  return SysResult();
}

uint64_t getFileSize(const char* path) {
  WidePath wide(path);
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!wide || !GetFileAttributesExW(wide.get(), GetFileExInfoStandard, &data)) return 0;
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return 0;
  return (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

SysResult makePrivateDir(const char* folder) {
  // The user's temporary folder is private on Windows (its ACL grants only
  // the user, the system and administrators), so no further check is made.
  if (!isAbsolute(folder))
    return SysResult::refused("SHCreateDirectoryExW", orEmpty(folder), "is not an absolute path");
  return ensureDir(folder);
}

std::string whyNotPrivate(const char* folder) {
  return isDirExist(folder) ? std::string() : std::string(folder ? folder : "") + " is not a folder";
}

bool runningUnderWine() {
  static const bool wine = [] {
    // ntdll is mapped into every process; looking it up loads nothing.
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
  }();
  return wine;
}

}  // namespace zebutil
