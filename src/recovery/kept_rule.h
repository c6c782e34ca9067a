// Which kept data files (kept_file_name.h) a repair removes, decided from
// what is known of them: one rule for the library (kept_files.h) and for
// zebcfg, which compiles this header into its own sources and does the file
// work itself (it holds no system call). A file is removable only once its
// readable pairs are in a rebuilt store, which a mark beside it says
// ("<kept name>.salvaged", holding the time it was kept); removal goes
// oldest first while the folder keeps more than kMaxKept files or they take
// more than kMaxSharePercent of the free space of their file system. The
// file a repair has just kept is never removed by that repair.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace zebsdk {
namespace kept {

constexpr unsigned kMaxKept = 3;
constexpr unsigned kMaxSharePercent = 10;
constexpr const char* kMarkSuffix = ".salvaged";

struct KeptFile {
  std::string path;
  uint64_t bytes = 0;
  bool marked = false;    // its readable pairs were salvaged
  int64_t keptMs = 0;     // from the mark
  bool justKept = false;  // kept by the repair that prunes
};

// The mark's text, and the time read back from it (false: no mark).
inline std::string markText(int64_t nowMs) {
  return std::to_string(nowMs) + '\n';
}
inline bool readMark(const std::string& text, int64_t* keptMs) {
  const size_t end = text.find('\n');
  const std::string ms = text.substr(0, end);
  if (ms.empty()) return false;
  *keptMs = std::strtoll(ms.c_str(), nullptr, 10);
  return true;
}

// The kept files that may go (marked, not just kept), oldest first: the
// order removals are tried in.
inline std::vector<size_t> removalOrder(const std::vector<KeptFile>& all) {
  std::vector<size_t> removable;
  for (size_t i = 0; i < all.size(); ++i)
    if (all[i].marked && !all[i].justKept) removable.push_back(i);
  std::stable_sort(removable.begin(), removable.end(),
                   [&](size_t a, size_t b) { return all[a].keptMs < all[b].keptMs; });
  return removable;
}

// Whether count kept files of total bytes, beside freeBytes of free space,
// are beyond the bounds, and which bound (*tooMany, else the share). The
// caller removes in removalOrder while this holds, counting only the
// removals that succeeded.
inline bool beyondBounds(size_t count, uint64_t total, uint64_t freeBytes, bool* tooMany) {
  *tooMany = count > kMaxKept;
  return *tooMany || total * 100 > uint64_t{kMaxSharePercent} * freeBytes;
}

}  // namespace kept
}  // namespace zebsdk
