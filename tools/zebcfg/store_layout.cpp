#include "store_layout.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <set>

namespace zebcfg {
namespace {

std::string appDataDir() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && xdg[0] == '/') return xdg;
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return std::string(home) + "/.config";
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return std::string(pw->pw_dir) + "/.config";
  return "";
}

std::string tempDir() {
  const char* tmp = std::getenv("TMPDIR");
  std::string dir = tmp && tmp[0] == '/' ? tmp : "/tmp";
  if (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

std::string suiteBackupRoot() {
  return appDataDir() + "/halvorn/studio9/zebsdkbak";
}
// As the SDK names it: in a temporary folder others may write to (or that
// another user owns) the name carries the user id.
std::string tempBackupRoot() {
  const std::string temp = tempDir();
  std::string root = temp + "/zebsdkbak";
  struct stat st;
  if (::stat(temp.c_str(), &st) == 0 && ((st.st_mode & S_IWOTH) != 0 || st.st_uid != ::geteuid())) {
    root += "-" + std::to_string(static_cast<unsigned long>(::geteuid()));
  }
  return root;
}
std::string priorityDbDir() {
  return appDataDir() + "/halvorn/tessaro/addons/data/win-i386/zebhub/zebsdkdb/zebsdkpriortydb";
}

}  // namespace

std::string currentProcessName() {
  char buffer[4096];
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return "";
  const std::string path(buffer, static_cast<size_t>(n));
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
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
      return suiteBackupRoot() + "/bak";
    case 2:
      return tempBackupRoot() + "/bak";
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
std::string temporaryFolder() {
  return tempDir();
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
