// The base folders the SDK's layout is built on, found as the library finds
// them on this system (its util layer): the user's configuration and cache
// folders, the temporary folder and whether others may write into it, and
// this program's executable name. One file per system beside this header.
#pragma once

#include <string>

namespace zebcfg {

// "" when unknown.
std::string configHomeFolder();
std::string cacheHomeFolder();
// $TMPDIR (an absolute path) or "", and whether it is a folder only this
// user may write into.
std::string tmpdirSetting(bool* isPrivate);
// "-<user id>" when folder is one others may write into or another user
// owns, else "".
std::string sharedFolderSuffix(const std::string& folder);
// The executable's file name (the whole last component).
std::string executableName();
char separator();

}  // namespace zebcfg
