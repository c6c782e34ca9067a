// The safe-file helper on Windows. The folders it serves are per user (the
// profile's ACL), so there is no owner to check; a reparse point (a link)
// at a name is opened as itself, never followed, and refused.
#include <windows.h>

#include <string>
#include <utility>

#include "util/safe_file.h"
#include "util/wide_path.h"

namespace zebutil {
namespace {

HANDLE asHandle(intptr_t value) {
  return reinterpret_cast<HANDLE>(value);
}

void setWhy(std::string* why, std::string text) {
  if (why) *why = std::move(text);
}

std::string failure(const char* what, const std::string& path) {
  return std::string(what) + " " + path + " (error " + std::to_string(GetLastError()) + ")";
}

bool isPlainFile(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION info;
  return GetFileInformationByHandle(file, &info) != 0 &&
         (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) == 0;
}

}  // namespace

SafeFile::~SafeFile() {
  if (valid()) CloseHandle(asHandle(handle_));
}

SafeFile& SafeFile::operator=(SafeFile&& other) noexcept {
  if (this != &other) {
    if (valid()) CloseHandle(asHandle(handle_));
    handle_ = std::exchange(other.handle_, kInvalid);
    error_ = std::move(other.error_);
  }
  return *this;
}

SafeFile SafeFile::createNew(const char* path) {
  SafeFile file;
  WidePath wide(path);
  if (!wide) {
    file.error_ = "no usable file name";
    return file;
  }
  // CREATE_NEW fails for any existing entry, a link included.
  HANDLE h = CreateFileW(wide.get(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    file.error_ = failure("cannot create", path);
    return file;
  }
  file.handle_ = reinterpret_cast<intptr_t>(h);
  return file;
}

SafeFile SafeFile::openOwn(const char* path) {
  SafeFile file;
  WidePath wide(path);
  if (!wide) {
    file.error_ = "no usable file name";
    return file;
  }
  HANDLE h = CreateFileW(wide.get(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    file.error_ = failure("cannot open", path);
    return file;
  }
  if (!isPlainFile(h)) {
    CloseHandle(h);
    file.error_ = std::string(path) + " is a link or a folder";
    return file;
  }
  file.handle_ = reinterpret_cast<intptr_t>(h);
  return file;
}

bool SafeFile::write(const void* data, size_t size) {
  const char* at = static_cast<const char*>(data);
  while (size > 0) {
    const DWORD chunk = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
    DWORD written = 0;
    if (!WriteFile(asHandle(handle_), at, chunk, &written, nullptr) || written == 0) return false;
    at += written;
    size -= written;
  }
  return true;
}

bool SafeFile::sync() {
  return valid() && FlushFileBuffers(asHandle(handle_)) != 0;
}

bool SafeFile::close() {
  if (!valid()) return false;
  return CloseHandle(asHandle(std::exchange(handle_, kInvalid))) != 0;
}

bool writeFileSafely(const char* path, const std::string& bytes, std::string* why) {
  WidePath wideTo(path);
  if (!wideTo) {
    setWhy(why, "no usable file name");
    return false;
  }
  const DWORD attributes = GetFileAttributesW(wideTo.get());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
      (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    setWhy(why, std::string(path) + " is a folder");
    return false;
  }
  const std::string fresh = std::string(path) + ".new-" + std::to_string(GetCurrentProcessId());
  WidePath wideFresh(fresh.c_str());
  if (!wideFresh) {
    setWhy(why, "no usable file name");
    return false;
  }
  DeleteFileW(wideFresh.get());  // left by a crash
  SafeFile file = SafeFile::createNew(fresh.c_str());
  if (!file.valid()) {
    setWhy(why, file.error());
    return false;
  }
  if (!file.write(bytes.data(), bytes.size()) || !file.sync() || !file.close()) {
    setWhy(why, failure("cannot write", fresh));
    DeleteFileW(wideFresh.get());
    return false;
  }
  // Write-through: the call returns only once the rename is on the disk. A
  // link at path is replaced itself.
  if (MoveFileExW(wideFresh.get(), wideTo.get(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) == 0) {
    setWhy(why, failure("cannot replace", path));
    DeleteFileW(wideFresh.get());
    return false;
  }
  return true;
}

bool trustEngineFolder(const char* /*folder*/, std::initializer_list<const char*> /*names*/,
                       std::string* /*why*/) {
  // The store's folder lies in the user's own profile, closed to others by
  // its ACL.
  return true;
}

}  // namespace zebutil
