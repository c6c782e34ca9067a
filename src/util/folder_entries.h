// The entries of one folder and the free space of its file system, for the
// bounds on files a repair keeps aside.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zebutil {

// The names (not paths) of the entries of folder, "." and ".." left out;
// empty when it cannot be read.
std::vector<std::string> folderEntries(const std::string& folder);

// Bytes this user may still write on the file system that holds path; 0
// when it cannot be told.
uint64_t freeDiskBytes(const std::string& path);

}  // namespace zebutil
