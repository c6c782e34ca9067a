#include "util/change_signal.h"

#include "util/layout_rules.h"
#include "util/safe_file.h"
#include "util/zebutil.h"

namespace zebutil {

std::string changeSignalPath(const char* folder) {
  if (folder == nullptr || *folder == '\0') return std::string();
  return folderWithoutTrailingSeparator(folder) + zebsdk::layout::kChangeSignalSuffix;
}

bool signalChange(const char* folder) {
  const std::string path = changeSignalPath(folder);
  if (path.empty()) return false;
  // Opened at its start: the one byte goes over the last, the file never grows.
  SafeFile file = SafeFile::openOwn(path.c_str());
  const char mark = '1';
  return file.valid() && file.write(&mark, 1) && file.close();
}

}  // namespace zebutil
