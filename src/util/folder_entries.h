// The entries of one folder and the free space of its file system, for the
// bounds on files a repair keeps aside.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "util/sys_result.h"

namespace zebutil {

// The names (not paths) of the entries of folder, "." and ".." left out,
// into *names (emptied first); the failed call when the folder cannot be
// read.
SysResult folderEntries(const std::string& folder, std::vector<std::string>* names);

// Bytes this user may still write on the file system that holds path, into
// *bytes (0 first); the failed call when it cannot be told, which is not a
// full disk.
SysResult freeDiskBytes(const std::string& path, uint64_t* bytes);

}  // namespace zebutil
