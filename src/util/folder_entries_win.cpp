#include <windows.h>

#include <cstdlib>
#include <string>

#include "util/folder_entries.h"
#include "util/wide_path.h"
#include "util/zebutil.h"

namespace zebutil {

std::vector<std::string> folderEntries(const std::string& folder) {
  std::vector<std::string> names;
  WidePath pattern((folder + "\\*").c_str());
  if (!pattern) return names;
  WIN32_FIND_DATAW found;
  HANDLE find = FindFirstFileW(pattern.get(), &found);
  if (find == INVALID_HANDLE_VALUE) return names;
  do {
    char* utf8 = nullptr;
    if (wideToMultiByte(reinterpret_cast<const char16_t*>(found.cFileName), &utf8, kCodePageUtf8)) {
      const std::string name = utf8;
      if (name != "." && name != "..") names.push_back(name);
    }
    std::free(utf8);
  } while (FindNextFileW(find, &found));
  FindClose(find);
  return names;
}

uint64_t freeDiskBytes(const std::string& path) {
  WidePath wide(path.c_str());
  ULARGE_INTEGER available;
  if (!wide || !GetDiskFreeSpaceExW(wide.get(), &available, nullptr, nullptr)) return 0;
  return available.QuadPart;
}

}  // namespace zebutil
