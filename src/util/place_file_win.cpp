#include <windows.h>

#include "util/place_file.h"
#include "util/wide_path.h"
#include "util/zebutil.h"

namespace zebutil {

SysResult placeFile(const char* from, const char* to) {
  if (from == nullptr || to == nullptr) return SysResult::refused("MoveFileExW", from ? from : "", "no path");
  if (!isFileExist(from)) return SysResult::refused("MoveFileExW", from, "is not a file");
  WidePath wideFrom(from);
  WidePath wideTo(to);
  if (!wideFrom || !wideTo)
    return SysResult::refused("MoveFileExW", wideFrom ? to : from, "is not valid UTF-8");
  HANDLE file = CreateFileW(wideFrom.get(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return SysResult::lastError("CreateFileW", from);
  SysResult flushed;
  if (FlushFileBuffers(file) == 0) flushed = SysResult::lastError("FlushFileBuffers", from);
  if (CloseHandle(file) == 0 && flushed) flushed = SysResult::lastError("CloseHandle", from);
  if (!flushed) return flushed;
  // Without MOVEFILE_REPLACE_EXISTING the move fails where to exists; the
  // write-through returns once the rename is on the disk (the folder's
  // flush on POSIX).
  if (MoveFileExW(wideFrom.get(), wideTo.get(), MOVEFILE_WRITE_THROUGH) == 0)
    return SysResult::lastError("MoveFileExW", from, to);
  return SysResult();
}

}  // namespace zebutil
