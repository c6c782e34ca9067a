// The few file operations the settings store needs, with errors as texts.
#pragma once

#include <string>

namespace zebcfg {

// Reads a whole file. A missing file gives true with *missing set.
bool readWholeFile(const std::string& path, std::string* bytes, bool* missing, std::string* error);
// Replaces path by a file holding bytes, never leaving a half-written file:
// written beside it, fsync, rename over it, fsync of the folder.
bool replaceFileAtomically(const std::string& path, const std::string& bytes, std::string* error);
// Creates folder and its missing parents (mode 0700); true when it exists.
bool makeFolders(const std::string& folder);
std::string folderOf(const std::string& path);
// Copies the bytes of from into a new owner-only file to (never an existing
// one, never through a link), fsync'ed when sync is set. On failure to is
// removed, *code holds the system's code and *error says what failed.
bool copyToNewFile(const std::string& from, const std::string& to, bool sync, int* code, std::string* error);

// An exclusive advisory lock on a lock file, held for the object's life.
class FileLock {
 public:
  explicit FileLock(const std::string& lockPath);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  bool locked() const { return fd_ >= 0; }
  const std::string& error() const { return error_; }

 private:
  int fd_ = -1;
  std::string error_;
};

}  // namespace zebcfg
