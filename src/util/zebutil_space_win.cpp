/*
 * Only the open file's size and a path's identity are asked of the system here; the reservation,
 * mapping and file system queries give fixed answers whatever their arguments.
 */
#include <windows.h>

#include <string>

#include "util/wide_path.h"
#include "util/zebutil_space.h"

namespace zebutil {

int64_t openFileSize(FileHandle file) {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(reinterpret_cast<HANDLE>(file), &size)) return -1;
  return static_cast<int64_t>(size.QuadPart);
}

int reserveFileBlocks(FileHandle, uint64_t) {
  return 0;
}

bool mapWritesSafe(const char*) {
  return true;
}

std::string fileSystemName(const char*) {
  return "ntfs";
}

SysResult reserveFileBlocksAt(const char*, uint64_t, int) {
  return SysResult();
}

bool hasBlocksForItsSize(const char*) {
  return true;
}

bool isNoSpaceError(int code) {
  // Win32 error codes, as GetLastError gives them, not errno values.
  return code == ERROR_DISK_FULL || code == ERROR_HANDLE_DISK_FULL;
}

std::string fileIdentity(const char* path) {
  WidePath wide(path);
  if (!wide) return std::string();
  // Backup semantics let a folder be opened too, and the reparse flag opens a link itself, not its
  // target.
  HANDLE file =
      CreateFileW(wide.get(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::string();
  BY_HANDLE_FILE_INFORMATION info;
  const bool ok = GetFileInformationByHandle(file, &info) != 0;
  CloseHandle(file);
  if (!ok) return std::string();
  // The colons keep the numbers apart: 7, 1, 23 and 7, 12, 3 would otherwise both read "7123".
  return std::to_string(info.dwVolumeSerialNumber) + ":" + std::to_string(info.nFileIndexHigh) + ":" +
         std::to_string(info.nFileIndexLow);
}

}  // namespace zebutil
