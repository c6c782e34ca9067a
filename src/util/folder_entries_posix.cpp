#include <dirent.h>
#include <sys/statvfs.h>

#include <memory>

#include "util/folder_entries.h"
#include "util/syscalls_posix.h"

namespace zebutil {

SysResult folderEntries(const std::string& folder, std::vector<std::string>* names) {
  names->clear();
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), &::closedir);
  if (!dir) return SysResult::lastError("opendir", folder);
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names->push_back(name);
  }
  return SysResult();
}

SysResult freeDiskBytes(const std::string& path, uint64_t* bytes) {
  *bytes = 0;
  struct statvfs st;
  if (sys::statvfs(path.c_str(), &st) != 0) return SysResult::lastError("statvfs", path);
  *bytes = static_cast<uint64_t>(st.f_bavail) * static_cast<uint64_t>(st.f_frsize);
  return SysResult();
}

}  // namespace zebutil
