// What the SDK's fixed folder layout implies for this process, worked out
// from the same inputs the SDK uses (the executable's name, the environment's
// base folders, the stored path type). The SDK does not say where it puts a
// backup; zebcfg prefers the SDK's own log lines and falls back on this.
#pragma once

#include <string>

namespace zebcfg {

enum class ProcessKind { Other, Office, App, Cloud };

ProcessKind currentProcessKind();
// The executable's file name as the SDK sees it (the whole last component).
std::string currentProcessName();
std::string describeProcessKind(ProcessKind kind);
std::string describePathType(int pathType);

// The folder (holding "bak/mdbx.dat") into which backups of a database in
// the folder of the given path type go for this process kind; empty when the
// layout takes none.
std::string impliedBackupRoot(int pathType, ProcessKind kind);

// The database folder the SDK opens for a stored path type.
std::string usedDbFolder(int pathType);
std::string priorityDbFolder();
// The engine's data file in a database folder, and the newest backup's
// data file under a backup root.
std::string dataFileOf(const std::string& folder);
std::string backupDataFileOf(const std::string& root);
std::string suiteBackupRootFolder();
std::string tempBackupRootFolder();

}  // namespace zebcfg
