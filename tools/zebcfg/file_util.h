// The file operations zebcfg needs, with errors as texts, and the owner of
// a file descriptor.
#pragma once

#include <string>
#include <utility>

namespace zebcfg {

// Owns one file descriptor and closes it when it goes (which also drops the
// advisory locks taken through it). Movable, not copyable.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;

  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }
  // Closes now; false when the close reports an error (a late write failure).
  bool close();
  // Closes the descriptor held, if any, and holds fd.
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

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
  bool locked() const { return fd_.ok(); }
  const std::string& error() const { return error_; }

 private:
  Fd fd_;
  std::string error_;
};

}  // namespace zebcfg
