// The commands of zebcfg. Each returns the process exit status, one of the
// kExit values: a script tells from it what happened (the message on
// standard error says why).
#pragma once

#include <string>
#include <vector>

#include "json_codec.h"
#include "session.h"
#include "settings_store.h"

namespace zebcfg {

constexpr int kExitOk = 0;
// A key, sub-database or backup that is not there (as git config --get).
constexpr int kExitNotFound = 1;
// A bad option or argument, or an import file that is no export document.
constexpr int kExitUsage = 2;
// The store is not open, damaged, or refused the operation.
constexpr int kExitRefused = 3;
// Another process held the store's writer (or its recovery lock) past
// --wait.
constexpr int kExitBusy = 4;
// Standard output refused what zebcfg wrote (a full disk, a closed pipe).
constexpr int kExitOutput = 5;

// kExitBusy when outcome failed because the store was busy, else
// kExitRefused.
int refusalStatus(const Session& session, const Outcome& outcome);
// kExitOk when standard output took everything, else kExitOutput.
int outputStatus();

struct Invocation {
  std::string command;
  std::string subDb;
  std::string key;
  std::string value;
  bool buffered = false;
  bool raw = false;
  std::vector<std::string> subDbs;
  std::string file;
  bool verbose = false;
  bool reports = false;
  std::vector<std::string> settings;   // KEY=VALUE, for this run
  unsigned lingerSeconds = 0;          // keep the store open after the command
  std::vector<std::string> watchKeys;  // watch: the keys (empty: all)
  unsigned watchIntervalMs = 500;      // watch: milliseconds between polls
  std::string dataFile;                // --file: a backup or other data file, read-only
  std::string valueFile;               // set --value-file
  unsigned waitMs = 0;                 // --wait: retry a busy store this long
  bool json = false;                   // keys --json
  bool nulSeparated = false;           // keys -0
  bool merge = false;                  // import --merge
  bool dryRun = false;                 // import --dry-run
  std::string generation;              // restore, salvage GENERATION
  bool apply = false;                  // salvage --apply
};

// Writes "zebcfg: <text>\n" to standard error.
void complain(const std::string& text);

int runGet(Session& session, const Invocation& inv);
int runSet(Session& session, const Invocation& inv);
int runRemove(Session& session, const Invocation& inv);
int runKeys(Session& session, const Invocation& inv);
int runSubDbs(Session& session, const Invocation& inv);
int runDrop(Session& session, const Invocation& inv);

int runExport(Session& session, const Invocation& inv);
// Reads and checks the import file before the store is opened, so that a
// file that is not an export never touches the store.
// The store's page size (0 when unknown) sets the engine's limits checked.
int prepareImport(const Invocation& inv, uint32_t pageSize, std::vector<SubDbContents>* contents);
int runImport(Session& session, const Invocation& inv, const std::vector<SubDbContents>& contents);

int runBackup(Session& session, const SettingsStore& settings);
// Refuses a command on a store that the SDK's opening sequence left closed.
int refuseNotOpen(const Session& session, const std::string& command);
// Whether any backup copy of this user's store (or a data file a restore
// kept aside) is there, for the store of the given path type.
bool anyBackupFound(int pathType);

// check, backups, restore, salvage: through the checking helper and the
// engine, without the SDK's opening.
int runCheck(const Invocation& inv, const SettingsStore& settings);
int runBackups(const Invocation& inv, const SettingsStore& settings);
int runRestore(const Invocation& inv, const SettingsStore& settings);
// salvage: a dry run of the repair restore makes of a damaged store, or
// with --apply the repair itself.
int runSalvageCommand(const Invocation& inv, const SettingsStore& settings);
// get, keys, export of a data file (--file) or of a store this user may
// only read, through the engine.
int runEngineRead(const Invocation& inv, const std::string& folderOrFile, bool isFile);
int runInfo(Session& session, const SettingsStore& settings);

}  // namespace zebcfg
