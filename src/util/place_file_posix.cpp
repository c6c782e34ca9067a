#include <fcntl.h>
#include <unistd.h>

#include "util/file_ops_posix.h"
#include "util/place_file.h"
#include "util/zebutil.h"

namespace zebutil {

bool placeFile(const char* from, const char* to) {
  if (from == nullptr || to == nullptr || !isFileExist(from)) return false;
  if (!syncPath(from, 0)) return false;
  bool linked = false;
  if (!renameNoReplace(from, to, &linked)) return false;
  if (linked) ::unlink(from);
  syncPath(parentOf(to).c_str(), O_DIRECTORY);
  return true;
}

}  // namespace zebutil
