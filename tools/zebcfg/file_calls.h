// The file-system calls of zebcfg's commands (the repair commands, the
// watch), behind one small interface so that the commands themselves hold
// no system call and a Windows form can sit beside the POSIX one.
// Texts of failures carry the call's path and the system's reason.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zebcfg {

bool isRegularFile(const std::string& path);  // never through a link
bool isFolder(const std::string& path);
bool pathExists(const std::string& path);  // anything at that name, a link included
// Seconds since the epoch of the last change of the file's bytes; 0 when
// it cannot be read.
int64_t modifiedSeconds(const std::string& path);
uint64_t fileBytes(const std::string& path);
// A regular file (through a link too) of 0 bytes.
bool isEmptyFile(const std::string& path);
// "YYYY-MM-DD HH:MM:SS +ZZZZ" in local time.
std::string localTimeText(int64_t seconds);
// The names in folder (no "." and ".."), unsorted; empty when unreadable.
std::vector<std::string> folderEntryNames(const std::string& folder);
// Whether this user may write the folder and the engine's lock file in it
// (the engine shares a store only with processes that may).
bool mayShareStore(const std::string& folder);

// Whether this user may read, and may write, path (access(2)'s answer).
bool mayRead(const std::string& path);
bool mayWrite(const std::string& path);

enum class MoveResult { Moved, NameTaken, Failed };
// Renames from to to, never replacing an existing to.
MoveResult renameNoReplace(const std::string& from, const std::string& to, std::string* error);
// Renames from over to (an atomic replace on one file system).
bool renameOver(const std::string& from, const std::string& to, std::string* error);
bool removeFile(const std::string& path);
// Removes a folder this process made, with every file and folder in it; a
// link in its place (or in it) is removed itself, never followed.
void removeTree(const std::string& folder);
// Makes the folder (mode 0700, its parent must exist); true when it was made.
bool makePrivateFolder(const std::string& folder);
// Makes a new private folder under the temporary folder; "" with *error
// when it cannot.
std::string makePrivateTempFolder(const std::string& hint, std::string* error);
// fsync of a folder, so that renames in it last.
void syncFolder(const std::string& folder);
// Free bytes for this user on the file system of path; 0 when unknown.
uint64_t freeBytesAt(const std::string& path);
// The text of the last failed call's system error.
std::string lastSystemError();

// Which file a path names now (device and file number): a file removed or
// replaced under a reader gives another identity. present false when there
// is none.
struct FileIdentity {
  bool present = false;
  uint64_t device = 0;
  uint64_t number = 0;
  bool operator==(const FileIdentity& o) const {
    return present == o.present && device == o.device && number == o.number;
  }
  bool operator!=(const FileIdentity& o) const { return !(*this == o); }
};
FileIdentity fileIdentity(const std::string& path);

// The folder of the loaded SDK library; the library finds its checking
// helper beside it, and zebcfg looks in the same place. "" when unknown.
std::string sdkLibraryFolder();

}  // namespace zebcfg
