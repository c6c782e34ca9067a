// The commit signal on Windows: the same one-byte write, through a handle
// that does not follow a reparse point at the name. Watchers on Windows poll
// for now; the write keeps the file's time current for tools that look.
#include <windows.h>

#include "util/change_signal.h"
#include "util/wide_path.h"

namespace zebutil {

bool signalChange(const char* folder) {
  const std::string path = changeSignalPath(folder);
  if (path.empty()) return false;
  WidePath wide(path.c_str());
  if (!wide) return false;
  HANDLE h = CreateFileW(wide.get(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info{};
  bool ok = GetFileInformationByHandle(h, &info) != 0 &&
            (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
  DWORD written = 0;
  const char mark = '1';
  ok = ok && WriteFile(h, &mark, 1, &written, nullptr) != 0 && written == 1;
  CloseHandle(h);
  return ok;
}

}  // namespace zebutil
