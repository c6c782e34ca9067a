// Every file the SDK and zebcfg create goes through here, so that nobody
// else who can write into a folder on the way can steer it: a name is never
// opened through a link, a new file is only ever a new name (never an
// existing file taken over), a file that stays (a lock or a marker) must be
// this user's, and a file that is replaced is written beside its name and
// moved into place in one rename, flushed as zebutil::replaceFile does.
//
// On Windows the folders are per user (the profile's ACL), so ownership is
// not checked there; links (reparse points) are still never followed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>

namespace zebutil {

// One open file of this user's, closed when it goes. Movable.
class SafeFile {
 public:
  SafeFile() = default;
  ~SafeFile();
  SafeFile(SafeFile&& other) noexcept
      : handle_(std::exchange(other.handle_, kInvalid)), error_(std::move(other.error_)) {}
  SafeFile& operator=(SafeFile&& other) noexcept;
  SafeFile(const SafeFile&) = delete;
  SafeFile& operator=(const SafeFile&) = delete;

  // A new file of mode 0600 at path, for reading and writing; refused when
  // any entry (a link included) has that name.
  static SafeFile createNew(const char* path);
  // The file at path for reading and writing, created with mode 0600 when
  // missing; an existing entry must be a regular file owned by this user (a
  // link, a folder or another user's file is refused and left alone). For
  // files that stay in place: lock files and markers.
  static SafeFile openOwn(const char* path);

  bool valid() const { return handle_ != kInvalid; }
  // The descriptor on POSIX, the HANDLE on Windows.
  intptr_t handle() const { return handle_; }
  // The handle, no longer closed by this object.
  intptr_t release() { return std::exchange(handle_, kInvalid); }
  bool write(const void* data, size_t size);
  // Flushes the file's data to disk.
  bool sync();
  // False when the close reports an error (a late write failure).
  bool close();
  // Why an open was refused, naming the path; "" for a valid file.
  const std::string& error() const { return error_; }

 private:
  static constexpr intptr_t kInvalid = -1;
  intptr_t handle_ = kInvalid;
  std::string error_;
};

// Replaces the file at path by one holding bytes: written to a new file
// beside it, flushed, renamed over path, then the folder flushed. An entry at
// path that is a folder or another user's file is refused and stays; a link
// there is replaced itself, its target never touched. *why (may be null)
// names the path and the step that failed.
bool writeFileSafely(const char* path, const std::string& bytes, std::string* why);

// Before the engine creates its own files in folder (it opens them without
// refusing links): true when folder is a directory owned by this user, its
// write permission for group and others taken away if it had one, and each
// of the engine's file names there (names) is missing or a regular file of
// this user's. A path that is no directory is left to the engine's
// open, which refuses it. *why (may be null) names what was refused.
bool trustEngineFolder(const char* folder, std::initializer_list<const char*> names, std::string* why);

}  // namespace zebutil
