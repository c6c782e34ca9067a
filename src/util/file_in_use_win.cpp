// The in-use probe on Windows: the system's own sharing rules refuse an
// exclusive open of a file another handle has open.
#include <windows.h>

#include <string>

#include "util/file_in_use.h"
#include "util/wide_path.h"
#include "util/zebutil.h"

namespace zebutil {
namespace {

// As FolderLock's: a drive's root keeps its separator.
std::string withoutTrailingSeparators(const std::string& path) {
  std::string p(path);
  while (p.size() > 3 && (p.back() == '\\' || p.back() == '/')) p.pop_back();
  return p;
}

// The file exists and some handle has it open.
bool openElsewhere(const std::string& path) {
  WidePath wide(path.c_str());
  if (!wide) return false;
  // A folder in the place of an engine file is damage, not a user: the
  // engine opens no folder as its file, and the open below would be refused
  // for any folder (it lacks the backup-semantics flag), open or not.
  const DWORD attributes = GetFileAttributesW(wide.get());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return false;
  HANDLE file =
      CreateFileW(wide.get(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    CloseHandle(file);
    return false;
  }
  const DWORD error = GetLastError();
  return error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND;
}

}  // namespace

bool isEngineLockHeldExclusively(const char* /*folder*/, const char* /*lockFile*/) {
  // Not asked on Windows: the open there goes on as it always did.
  return false;
}

bool isFileInUse(const char* folder, const char* name) {
  if (folder == nullptr || *folder == '\0' || name == nullptr) return false;
  return openElsewhere(withoutTrailingSeparators(normalizePath(folder)) + "\\" + name);
}

}  // namespace zebutil
