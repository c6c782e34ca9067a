// Windows-only zebutil helpers for the engine seam: file attribute
// alignment and narrow paths for engines without UTF-16 entry points.
#include <windows.h>
#include <winioctl.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "util/wide_path.h"
#include "util/zebutil.h"
#include "util/zebutil_win.h"

namespace zebutil {
namespace {

// The attributes SetFileAttributesW accepts; the others (directory,
// compressed, encrypted, sparse, ...) are properties of the file.
constexpr DWORD kSettable = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                            FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NORMAL | FILE_ATTRIBUTE_TEMPORARY |
                            FILE_ATTRIBUTE_OFFLINE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

bool setCompression(const wchar_t* path, bool compressed) {
  // Sharing everything: the file may be the open lock file of a database.
  HANDLE file =
      CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  USHORT format = compressed ? COMPRESSION_FORMAT_DEFAULT : COMPRESSION_FORMAT_NONE;
  DWORD returned = 0;
  const bool ok = DeviceIoControl(file, FSCTL_SET_COMPRESSION, &format, sizeof format, nullptr, 0, &returned,
                                  nullptr) != 0;
  CloseHandle(file);
  return ok;
}

bool isAscii(const std::string& text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// The short form of an existing path, converted to UTF-8; "" when none.
std::string shortForm(const char* path) {
  WidePath wide(path);
  if (!wide) return std::string();
  const DWORD needed = GetShortPathNameW(wide.get(), nullptr, 0);
  if (needed == 0) return std::string();
  std::vector<wchar_t> buffer(needed);
  const DWORD length = GetShortPathNameW(wide.get(), buffer.data(), needed);
  if (length == 0 || length >= needed) return std::string();
  std::string result = Utf8Text(buffer.data()).str();
  return result;
}

}  // namespace

bool alignFileAttributes(const char* path, uint32_t wanted, uint32_t mask) {
  WidePath wide(path);
  if (!wide) return false;
  const DWORD current = GetFileAttributesW(wide.get());
  if (current == INVALID_FILE_ATTRIBUTES || (current & FILE_ATTRIBUTE_DIRECTORY) != 0) return false;
  const DWORD differ = (current ^ wanted) & mask;
  bool ok = true;
  if ((differ & FILE_ATTRIBUTE_COMPRESSED) != 0) {
    ok = setCompression(wide.get(), (wanted & FILE_ATTRIBUTE_COMPRESSED) != 0);
  }
  if ((differ & kSettable) != 0) {
    DWORD next = ((current & ~mask) | (wanted & mask)) & kSettable;
    // No bit left means "normal", which must then stand alone.
    ok = SetFileAttributesW(wide.get(), next == 0 ? FILE_ATTRIBUTE_NORMAL : next) != 0 && ok;
  }
  return ok;
}

bool engineNarrowPath(const char* path, std::string* out) {
  if (!path || !out) return false;
  std::string full(path);
  if (isAscii(full)) {
    *out = full;
    return true;
  }
  std::string shortened = shortForm(path);
  if (shortened.empty()) {
    // A path still to be created (a copy's target file): the folder's short
    // form and the file's own name.
    const size_t slash = full.find_last_of("\\/");
    if (slash == std::string::npos || slash == 0) return false;
    const std::string leaf = full.substr(slash);
    const std::string folder = full.substr(0, slash);
    if (!isAscii(leaf)) return false;
    shortened = shortForm(folder.c_str());
    if (shortened.empty()) return false;
    shortened += leaf;
  }
  if (!isAscii(shortened)) return false;
  *out = shortened;
  return true;
}

}  // namespace zebutil
