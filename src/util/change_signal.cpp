#include "util/change_signal.h"

#include "util/zebutil.h"

namespace zebutil {

std::string changeSignalPath(const char* folder) {
  if (folder == nullptr || *folder == '\0') return std::string();
  return folderWithoutTrailingSeparator(folder) + ".notify";
}

}  // namespace zebutil
