#include "store_layout.h"

#include "base_folders.h"
#include "storage/engine_files.h"
#include "util/layout_rules.h"

namespace zebcfg {
namespace {

namespace layout = zebsdk::layout;

std::string appDataDir() {
  return layout::appDataFolder(configHomeFolder(), separator());
}

std::string tempDir() {
  bool isPrivate = false;
  const std::string tmpdir = tmpdirSetting(&isPrivate);
  return layout::temporaryFolder(tmpdir, isPrivate, cacheHomeFolder(), separator());
}

std::string suiteBackupRoot() {
  return layout::suiteBackupRoot(layout::suiteDataFolder(appDataDir(), separator()), separator());
}
// As the SDK names it: in a temporary folder others may write to (or that
// another user owns) the name carries the user id.
std::string tempBackupRoot() {
  const std::string temp = tempDir();
  return layout::tempBackupRoot(temp, sharedFolderSuffix(temp), separator());
}
std::string priorityDbDir() {
  return layout::priorityDbFolder(appDataDir(), separator());
}

}  // namespace

std::string currentProcessName() {
  return executableName();
}

ProcessKind currentProcessKind() {
  const std::string name = currentProcessName();
  if (layout::nameIsOneOf(name, layout::kOfficeNames)) return ProcessKind::Office;
  if (layout::nameIsOneOf(name, layout::kAppNames)) return ProcessKind::App;
  if (layout::nameIsOneOf(name, layout::kCloudNames)) return ProcessKind::Cloud;
  return ProcessKind::Other;
}

std::string describeProcessKind(ProcessKind kind) {
  switch (kind) {
    case ProcessKind::Office:
      return "the suite's main program";
    case ProcessKind::App:
      return "a suite document application";
    case ProcessKind::Cloud:
      return "a suite cloud program";
    case ProcessKind::Other:
      break;
  }
  return "not a suite program (no recovery, no periodic backups)";
}

// Any number but 1 and 2 means the priority folder, negative ones too; usedDbFolder and
// impliedBackupRoot follow the same rule and have to change together with this.
std::string describePathType(int pathType) {
  switch (pathType) {
    case 1:
      return "1 (suite backup database folder)";
    case 2:
      return "2 (temporary backup database folder)";
    default:
      break;
  }
  return std::to_string(pathType) + " (priority database folder)";
}

std::string usedDbFolder(int pathType) {
  switch (pathType) {
    case 1:
      return layout::backupFolder(suiteBackupRoot(), false, separator());
    case 2:
      return layout::backupFolder(tempBackupRoot(), false, separator());
    default:
      break;
  }
  return priorityDbDir();
}

std::string dataFileOf(const std::string& folder) {
  return layout::join(folder, zebsdk::kEngineDataFile, separator());
}

std::string backupDataFileOf(const std::string& root) {
  return dataFileOf(layout::backupFolder(root, false, separator()));
}

std::string priorityDbFolder() {
  return priorityDbDir();
}
std::string suiteBackupRootFolder() {
  return suiteBackupRoot();
}
std::string tempBackupRootFolder() {
  return tempBackupRoot();
}

// The root returned is never the one holding the database in use: type 1 lives under the suite
// root, so its backups go elsewhere. A Cloud process is only ever given the temporary root, and as
// type 2 already has its database there, that pair yields an empty string, which callers must
// expect.
std::string impliedBackupRoot(int pathType, ProcessKind kind) {
  const bool cloud = kind == ProcessKind::Cloud;
  switch (pathType) {
    case 1:
      return cloud ? tempBackupRoot() : priorityDbDir();
    case 2:
      return cloud ? std::string() : suiteBackupRoot();
    default:
      break;
  }
  return cloud ? tempBackupRoot() : suiteBackupRoot();
}

}  // namespace zebcfg
