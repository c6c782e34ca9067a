#include "store_layout.h"

#include <set>

#include "platform.h"

namespace zebcfg {
namespace {

// base + separator + each piece, with the system's separator.
std::string joined(std::string base, std::initializer_list<const char*> pieces) {
  for (const char* piece : pieces) base += sys::separator() + std::string(piece);
  return base;
}

std::string suiteBackupRoot() {
  return joined(sys::sdkAppDataFolder(), {"studio9", "zebsdkbak"});
}
std::string tempBackupRoot() {
  const std::string temp = sys::temporaryFolder();
  return joined(temp, {"zebsdkbak"}) + sys::temporaryRootSuffix(temp);
}
std::string priorityDbDir() {
  return joined(sys::sdkAppDataFolder(),
                {"tessaro", "addons", "data", "win-i386", "zebhub", "zebsdkdb", "zebsdkpriortydb"});
}

}  // namespace

std::string currentProcessName() {
  return sys::processName();
}

ProcessKind currentProcessKind() {
  static const std::set<std::string> kApps = {"tessaro", "prezzo", "tabulo", "leafer"};
  static const std::set<std::string> kCloud = {"tessarocloudsvr", "cirrel"};
  const std::string name = currentProcessName();
  if (name == "tessarooffice") return ProcessKind::Office;
  if (kApps.count(name)) return ProcessKind::App;
  if (kCloud.count(name)) return ProcessKind::Cloud;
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
      return joined(suiteBackupRoot(), {"bak"});
    case 2:
      return joined(tempBackupRoot(), {"bak"});
    default:
      break;
  }
  return priorityDbDir();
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
