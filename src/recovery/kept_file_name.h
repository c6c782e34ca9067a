// Where a data file that a repair takes out of a database folder is kept:
// beside the folder, outside every database and backup folder. One rule
// for the library and for zebcfg, which compiles this header into its own
// sources (it holds no system call): the names are chosen here, and the
// caller moves a file to them only with a rename that never replaces. A name
// already taken is passed over for the next one, so a kept file is never
// overwritten, whoever kept it.
#pragma once

#include <cstdint>
#include <string>

namespace zebsdk {
namespace kept {

// Names tried before a move aside gives up (a new name each millisecond
// and attempt: only a folder flooded with kept files runs out).
constexpr unsigned kNameAttempts = 64;

// "<folder without its trailing separators>.failed"; "" for an empty folder,
// which would otherwise name a file at the root or in the current folder.
inline std::string baseName(const std::string& folder) {
  std::string base = folder;
  while (base.size() > 1 && (base.back() == '/' || base.back() == '\\')) base.pop_back();
  if (base.empty() || base == "/" || base == "\\") return std::string();
  return base + ".failed";
}

// The attempt-th name to try for a file kept beside the folder whose base is
// base: the base itself, then the base with the time (ms) after it, then
// that with a counter. Every name of one base sorts by the time it was made.
inline std::string candidateName(const std::string& base, int64_t nowMs, unsigned attempt) {
  if (attempt == 0) return base;
  std::string name = base + "." + std::to_string(nowMs);
  if (attempt > 1) name += "-" + std::to_string(attempt - 1);
  return name;
}

// True when name (a full path) is one of the names candidateName gives for
// base.
inline bool isKeptName(const std::string& base, const std::string& name) {
  if (base.empty() || name.compare(0, base.size(), base) != 0) return false;
  if (name.size() == base.size()) return true;
  if (name[base.size()] != '.') return false;
  bool digits = false, dash = false;
  for (size_t i = base.size() + 1; i < name.size(); ++i) {
    const char c = name[i];
    if (c >= '0' && c <= '9') {
      digits = true;
    } else if (c == '-' && digits && !dash) {
      dash = true;
      digits = false;
    } else {
      return false;
    }
  }
  return digits;
}

}  // namespace kept
}  // namespace zebsdk
