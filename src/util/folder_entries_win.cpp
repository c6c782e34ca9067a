#include <windows.h>

#include <cstdlib>
#include <string>

#include "util/folder_entries.h"
#include "util/wide_path.h"
#include "util/zebutil.h"

namespace zebutil {

SysResult folderEntries(const std::string& folder, std::vector<std::string>* names) {
  names->clear();
  WidePath pattern((folder + "\\*").c_str());
  if (!pattern) return SysResult::refused("FindFirstFileW", folder, "is not valid UTF-8");
  WIN32_FIND_DATAW found;
  HANDLE find = FindFirstFileW(pattern.get(), &found);
  if (find == INVALID_HANDLE_VALUE) return SysResult::lastError("FindFirstFileW", folder);
  do {
    char* utf8 = nullptr;
    if (wideToMultiByte(reinterpret_cast<const char16_t*>(found.cFileName), &utf8, kCodePageUtf8)) {
      const std::string name = utf8;
      if (name != "." && name != "..") names->push_back(name);
    }
    std::free(utf8);
  } while (FindNextFileW(find, &found));
  FindClose(find);
  return SysResult();
}

SysResult freeDiskBytes(const std::string& path, uint64_t* bytes) {
  *bytes = 0;
  WidePath wide(path.c_str());
  if (!wide) return SysResult::refused("GetDiskFreeSpaceExW", path, "is not valid UTF-8");
  ULARGE_INTEGER available;
  if (!GetDiskFreeSpaceExW(wide.get(), &available, nullptr, nullptr))
    return SysResult::lastError("GetDiskFreeSpaceExW", path);
  *bytes = available.QuadPart;
  return SysResult();
}

}  // namespace zebutil
