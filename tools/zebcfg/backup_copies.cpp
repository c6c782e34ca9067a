/*
 * Collects the data files a restore could draw on and puts the regular backups in order of age.
 * generations() starts from four fixed backup places, adds the files that repairs left beside
 * three of the folders, then keeps only those that exist and are not the live store.
 * backupsNewestFirst() works on that result, so a caller runs the two in this order.
 */
#include "backup_copies.h"

#include <algorithm>
#include <utility>

#include "base_folders.h"
#include "file_calls.h"
#include "file_util.h"
#include "recovery/kept_file_name.h"
#include "storage/engine_files.h"
#include "store_layout.h"
#include "util/layout_rules.h"

namespace zebcfg {
namespace {

namespace layout = zebsdk::layout;

std::string dataFileIn(const std::string& folder) {
  return layout::join(folder, zebsdk::kEngineDataFile, separator());
}

std::string backupIn(const std::string& root) {
  return layout::backupFolder(root, false, separator());
}

// Every file a repair kept beside folder: the first name and those with a
// time after it, in the order they were kept.
std::vector<std::string> keptBeside(const std::string& folder) {
  const std::string base = zebsdk::kept::baseName(folder);
  std::vector<std::string> names;
  if (base.empty()) return names;
  const std::string parent = folderOf(base);
  for (const std::string& entry : folderEntryNames(parent)) {
    const std::string path = parent + "/" + entry;
    if (zebsdk::kept::isKeptName(base, path)) names.push_back(path);
  }
  // The order of a folder listing is not relied on. The paths share base as their prefix, so the
  // bare name sorts ahead of any longer one.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

std::vector<Generation> generations(int pathType) {
  const std::string priority = priorityDbFolder();
  const std::string suite = suiteBackupRootFolder();
  const std::string temp = tempBackupRootFolder();
  std::vector<Generation> all = {
      {"bak", dataFileIn(backupIn(suite)), false},
      {"bak~", dataFileIn(layout::backupFolder(suite, true, separator())), false},
      {"priority-bak", dataFileIn(backupIn(priority)), false},
      {"temp-bak", dataFileIn(backupIn(temp)), false},
  };
  const std::pair<const char*, std::string> keptFolders[] = {
      {"failed", priority}, {"bak.failed", backupIn(suite)}, {"temp-bak.failed", backupIn(temp)}};
  // Whatever follows base in the path is appended to the label: a path equal to base becomes
  // "failed", one with ".17" after it "failed.17".
  for (const auto& [label, folder] : keptFolders) {
    const std::string base = zebsdk::kept::baseName(folder);
    for (const auto& path : keptBeside(folder)) all.push_back({label + path.substr(base.size()), path, true});
  }
  // The live store is no backup of itself.
  const std::string live = dataFileIn(usedDbFolder(pathType));
  std::vector<Generation> present;
  for (auto& g : all)
    if (g.file != live && isRegularFile(g.file)) present.push_back(g);
  return present;
}

std::vector<Generation> backupsNewestFirst(const std::vector<Generation>& found) {
  std::vector<Generation> backups;
  for (const auto& g : found)
    if (!g.keptAside) backups.push_back(g);
  // Stable, so copies modified in the same second keep the order of found: bak at 50, bak~ at 70
  // and temp-bak at 70 come out as bak~, temp-bak, bak.
  std::stable_sort(backups.begin(), backups.end(), [](const Generation& a, const Generation& b) {
    return modifiedSeconds(a.file) > modifiedSeconds(b.file);
  });
  return backups;
}

}  // namespace zebcfg
