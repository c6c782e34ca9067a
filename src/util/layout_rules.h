// The fixed layout of a user's store: the folder names under the base
// folders, how they compose, the lock and record files beside a database
// folder, and the program names of the suite. Source-only (no system call,
// nothing to link), so that the library and zebcfg compile the same rules:
// each finds the base folders (configuration, temporary) its own way and
// composes them here.
#pragma once

#include <string>

namespace zebsdk {
namespace layout {

// Under the user's configuration folder.
inline constexpr const char* kVendorFolder = "halvorn";
inline constexpr const char* kSuiteFolder = "studio9";
inline constexpr const char* kDefaultDbPath[] = {"tessaro",  "addons", "data",
                                                 "win-i386", "zebhub", "zebsdkdb"};
inline constexpr const char* kPriorityDbFolder = "zebsdkpriortydb";
// Under the suite folder, and under the temporary folder.
inline constexpr const char* kBackupRootFolder = "zebsdkbak";
// In a backup root: the newest copy, and the one before it.
inline constexpr const char* kBackupFolder = "bak";
inline constexpr const char* kPreviousBackupFolder = "bak~";
// Under the user's cache folder: the temporary folder when $TMPDIR is one
// that others may write into.
inline constexpr const char* kOwnTempFolder = "zebsdk-tmp";

// Beside a database folder (its name without the trailing separators, then
// the suffix): the recovery lock every process takes while it opens or
// recovers the folder, the open lock held around the engine's open, the
// deep check's lock and record, and the folder a repair builds its
// salvaged store in.
inline constexpr const char* kRecoveryLockSuffix = ".recovery.lock";
inline constexpr const char* kOpenLockSuffix = ".open.lock";
inline constexpr const char* kCheckLockSuffix = ".check.lock";
inline constexpr const char* kCheckRecordSuffix = ".checked";
inline constexpr const char* kSalvageSuffix = ".salvage";

// The suite's programs, by their whole executable name.
inline constexpr const char* kOfficeNames[] = {"tessarooffice"};
inline constexpr const char* kAppNames[] = {"tessaro", "prezzo", "tabulo", "leafer"};
inline constexpr const char* kCloudNames[] = {"tessarocloudsvr", "cirrel"};

inline std::string withoutTrailingSeparators(std::string folder) {
  while (folder.size() > 1 && (folder.back() == '/' || folder.back() == '\\')) folder.pop_back();
  return folder;
}

// folder + sep + name; "" for an unknown ("") folder, which would
// otherwise name a path from the root.
inline std::string join(const std::string& folder, const char* name, char sep) {
  if (folder.empty()) return std::string();
  std::string path = withoutTrailingSeparators(folder);
  if (path.back() != '/' && path.back() != '\\') path += sep;
  return path + name;
}

// "<folder>" + suffix, beside the folder; "" for an empty folder.
inline std::string besideFolder(const std::string& folder, const char* suffix) {
  const std::string base = withoutTrailingSeparators(folder);
  return base.empty() ? std::string() : base + suffix;
}

inline std::string appDataFolder(const std::string& configHome, char sep) {
  return join(configHome, kVendorFolder, sep);
}
inline std::string suiteDataFolder(const std::string& appData, char sep) {
  return join(appData, kSuiteFolder, sep);
}
inline std::string defaultDbFolder(const std::string& appData, char sep) {
  std::string path = appData;
  for (const char* piece : kDefaultDbPath) path = join(path, piece, sep);
  return path;
}
inline std::string priorityDbFolder(const std::string& appData, char sep) {
  return join(defaultDbFolder(appData, sep), kPriorityDbFolder, sep);
}
inline std::string suiteBackupRoot(const std::string& suiteData, char sep) {
  return join(suiteData, kBackupRootFolder, sep);
}
// sharedSuffix: "-<user id>" when the temporary folder is one others may
// write into or another user owns, else "".
inline std::string tempBackupRoot(const std::string& tempFolder, const std::string& sharedSuffix, char sep) {
  return join(tempFolder, (std::string(kBackupRootFolder) + sharedSuffix).c_str(), sep);
}
inline std::string backupFolder(const std::string& root, bool previous, char sep) {
  return join(root, previous ? kPreviousBackupFolder : kBackupFolder, sep);
}
// The temporary folder: $TMPDIR while it is private to this user
// (tmpdirIsPrivate), else the user's own folder under the cache folder.
inline std::string temporaryFolder(const std::string& tmpdir, bool tmpdirIsPrivate,
                                   const std::string& cacheHome, char sep) {
  if (!tmpdir.empty() && tmpdirIsPrivate) return withoutTrailingSeparators(tmpdir);
  return withoutTrailingSeparators(join(cacheHome, kOwnTempFolder, sep));
}

template <size_t N>
bool nameIsOneOf(const std::string& name, const char* const (&names)[N]) {
  for (const char* candidate : names)
    if (name == candidate) return true;
  return false;
}

}  // namespace layout
}  // namespace zebsdk
