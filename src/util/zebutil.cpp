// The operating-system-free part of zebutil.
#include "util/zebutil.h"

#include "util/layout_rules.h"

namespace zebutil {

std::string normalizePath(const char* path) {
  if (!path) return std::string();
  const char separator = pathSeparator();
  const char foreign = separator == '/' ? '\\' : '/';
  std::string result(path);
  for (char& c : result) {
    if (c == foreign) c = separator;
  }
  return result;
}

std::string folderWithoutTrailingSeparator(const char* path) {
  // Null arrives here as "" and skips the loop; on POSIX "/a//" becomes "/a", while "//" stops at
  // "/".
  std::string p = normalizePath(path);
  while (p.size() > 1 && p.back() == pathSeparator()) p.pop_back();
  return p;
}

// Never destroyed, like the base folder it extends (a host's static store
// may reach it at exit).
const std::string& getSuiteDataDir() {
  static const std::string* const dir = [] {
    const std::string& app = getAppDataDir();
    return new std::string(app.empty() ? std::string()
                                       : app + pathSeparator() + zebsdk::layout::kSuiteFolder);
  }();
  return *dir;
}

}  // namespace zebutil
