#include <windows.h>

#include "util/place_file.h"
#include "util/wide_path.h"
#include "util/zebutil.h"

namespace zebutil {

bool placeFile(const char* from, const char* to) {
  if (from == nullptr || to == nullptr || !isFileExist(from)) return false;
  WidePath wideFrom(from);
  WidePath wideTo(to);
  if (!wideFrom || !wideTo) return false;
  HANDLE file = CreateFileW(wideFrom.get(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  const bool flushed = FlushFileBuffers(file) != 0;
  if (CloseHandle(file) == 0 || !flushed) return false;
  // Without MOVEFILE_REPLACE_EXISTING the move fails where to exists; the
  // write-through returns once the rename is on the disk (the folder's
  // flush on POSIX).
  return MoveFileExW(wideFrom.get(), wideTo.get(), MOVEFILE_WRITE_THROUGH) != 0;
}

}  // namespace zebutil
