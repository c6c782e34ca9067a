/*
 * Writes the mark that makes a kept file removable, and trims the kept files beside a database
 * folder. Pruning lists the folder's parent, reads each kept file's size and mark, then deletes in
 * removalOrder until beyondBounds no longer holds. Unmarked files count towards the bounds but are
 * not deleted.
 */
#include "recovery/kept_files.h"

#include <fstream>
#include <vector>

#include "env/zeb_env.h"
#include "recovery/kept_file_name.h"
#include "util/folder_entries.h"
#include "util/zebutil.h"

namespace zebsdk {
namespace kept {
namespace {

constexpr const char* kTag = "ZEBRestore::keptFiles";

// Empty also for a file directly under the root ("/db.failed" is cut at 0), which makes prune do
// nothing.
std::string parentOf(const std::string& path) {
  const size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? std::string() : path.substr(0, cut);
}

}  // namespace

bool markSalvaged(const std::string& path, int64_t nowMs) {
  const std::string mark = path + kMarkSuffix;
  std::ofstream out(mark, std::ios::binary | std::ios::trunc);
  out << markText(nowMs);
  return static_cast<bool>(out.flush());
}

unsigned prune(const std::string& folder, const std::string& justKept) {
  const std::string base = baseName(folder);
  const std::string parent = parentOf(base);
  if (base.empty() || parent.empty()) return 0;
  const std::string sep(1, zebutil::pathSeparator());
  std::vector<KeptFile> all;
  for (const std::string& name : zebutil::folderEntries(parent)) {
    const std::string path = parent + sep + name;
    // Mark files drop out here too, since the letters after the last dot fail isKeptName.
    if (!isKeptName(base, path) || !zebutil::isFileExist(path.c_str())) continue;
    KeptFile k;
    k.path = path;
    k.bytes = zebutil::getFileSize(path.c_str());
    std::ifstream mark(path + kMarkSuffix, std::ios::binary);
    std::string text;
    k.marked = std::getline(mark, text) && readMark(text, &k.keptMs);
    k.justKept = zebutil::normalizePath(path.c_str()) == zebutil::normalizePath(justKept.c_str());
    all.push_back(k);
  }
  uint64_t total = 0;
  for (const KeptFile& k : all) total += k.bytes;
  uint64_t free = zebutil::freeDiskBytes(parent);
  size_t count = all.size();
  unsigned removed = 0;
  bool tooMany = false;
  for (const size_t i : removalOrder(all)) {
    // Asked again before each removal: 300 MB kept beside 2000 MB free is over 10 percent, but
    // deleting 100 MB leaves 200 beside 2100, which is within it.
    if (!beyondBounds(count, total, free, &tooMany)) break;
    const KeptFile& k = all[i];
    if (!zebutil::deleteFile(k.path.c_str())) continue;
    // The mark goes last, because a kept file left without one could not be removed by a later
    // prune.
    zebutil::deleteFile((k.path + kMarkSuffix).c_str());
    --count;
    total -= k.bytes;
    free += k.bytes;
    ++removed;
    ZEBEnv::logInfo(
        kTag, __LINE__, "removed kept file %s (%llu bytes, salvaged; %s)", k.path.c_str(),
        static_cast<unsigned long long>(k.bytes),
        tooMany ? "more kept files than the bound" : "kept files beyond their share of the free disk");
  }
  return removed;
}

}  // namespace kept
}  // namespace zebsdk
