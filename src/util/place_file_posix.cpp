#include <fcntl.h>
#include <unistd.h>

#include "util/file_ops_posix.h"
#include "util/place_file.h"
#include "util/zebutil.h"

namespace zebutil {

SysResult placeFile(const char* from, const char* to) {
  if (from == nullptr || to == nullptr) return SysResult::refused("place", from ? from : "", "no path");
  if (!isFileExist(from)) return SysResult::refused("place", from, "is not a file");
  if (auto flushed = syncPath(from, 0); !flushed) return flushed;
  bool linked = false;
  if (auto moved = renameNoReplace(from, to, &linked); !moved) return moved;
  if (linked) ::unlink(from);
  // The file is in place: a folder that cannot be flushed does not undo it.
  static_cast<void>(syncPath(parentOf(to).c_str(), O_DIRECTORY));
  return SysResult();
}

}  // namespace zebutil
