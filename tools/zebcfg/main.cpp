// zebcfg: a command-line host of the SDK. It loads the library through its
// exports only, supplies the four host callbacks (a settings file of its
// own, log lines, reports) and runs one command on the store. The repair
// commands (check, backups, salvage, restore) use the SDK's checking helper
// and, like reading a data file read-only, the storage engine directly
// instead, never while the SDK has the store open in this process.
#include <chrono>
#include <csignal>
#include <exception>
#include <thread>

#include "cli_options.h"
#include "commands.h"
#include "commands_watch.h"
#include "console.h"
#include "env/setting_keys.h"
#include "file_calls.h"
#include "host_callbacks.h"
#include "session.h"
#include "settings_store.h"
#include "store_check.h"
#include "store_layout.h"

namespace zebcfg {
namespace {

int runCommand(Session& session, const Invocation& inv, SettingsStore& settings,
               const std::vector<SubDbContents>& contents) {
  if (inv.command == "info") return runInfo(session, settings);
  if (!session.storeOpen()) return refuseNotOpen(session, inv.command);
  if (inv.command == "get") return runGet(session, inv);
  if (inv.command == "set") return runSet(session, inv);
  if (inv.command == "rm") return runRemove(session, inv);
  if (inv.command == "keys") return runKeys(session, inv);
  if (inv.command == "subdbs") return runSubDbs(session, inv);
  if (inv.command == "drop") return runDrop(session, inv);
  if (inv.command == "export") return runExport(session, inv);
  if (inv.command == "import") return runImport(session, inv, contents);
  if (inv.command == "backup") return runBackup(session, settings);
  if (inv.command == "watch") return runWatch(session, inv);
  complain("unknown command '" + inv.command + "'");
  return kExitUsage;
}

// A store whose folder exists but which this user may not write: the SDK
// would fail to open it; the engine can still read it.
bool onlyReadable(const std::string& folder) {
  const std::string data = dataFileOf(folder);
  return mayRead(data) && (!mayWrite(folder) || !mayWrite(data));
}

bool readsOnly(const std::string& command) {
  return command == "get" || command == "keys" || command == "export";
}

int dispatch(const Invocation& inv, SettingsStore& settings) {
  if (inv.command == "check") return runCheck(inv, settings);
  if (inv.command == "backups") return runBackups(inv, settings);
  if (inv.command == "restore") return runRestore(inv, settings);
  if (inv.command == "salvage") return runSalvageCommand(inv, settings);
  const std::string folder = usedDbFolder(storedPathType(settings));
  if (readsOnly(inv.command)) {
    if (!inv.dataFile.empty()) return runEngineRead(inv, inv.dataFile, true);
    if (onlyReadable(folder)) {
      // The engine shares a store only with processes that may write its
      // lock file; this one reads a snapshot copy of the data file instead.
      complain("note: " + folder + " is not writable for this user; reading the store read-only");
      return runEngineRead(inv, dataFileOf(folder), true);
    }
  }
  // An empty data file is never a store: the SDK would start a new, empty
  // one in its place, and the next backup would replace the good copy. A
  // copy of zebcfg under a suite program's name opens as that program
  // would, so the SDK's own recovery decides there.
  if (const std::string file = dataFileOf(folder);
      currentProcessKind() == ProcessKind::Other && isEmptyFile(file)) {
    if (anyBackupFound(storedPathType(settings))) {
      complain(inv.command + ": refused: the store is not open: its data file " + file +
               " is empty (damaged); zebcfg restore puts the newest good backup in its place "
               "(zebcfg backups lists them); nothing was opened");
    } else {
      complain(inv.command + ": refused: the store is not open: its data file " + file +
               " is empty (damaged) and there is no backup of it; to start an empty store, remove the "
               "empty file (rm " +
               file + ") and run zebcfg again; nothing was opened");
    }
    return kExitRefused;
  }
  std::vector<SubDbContents> contents;
  if (inv.command == "import") {
    if (int rc = prepareImport(inv, storePageSize(folder), &contents); rc != kExitOk) return rc;
  }
  Session session;
  const int rc = runCommand(session, inv, settings, contents);
  flushOut();
  if (inv.lingerSeconds > 0) std::this_thread::sleep_for(std::chrono::seconds(inv.lingerSeconds));
  return rc;
}

int run(int argc, char** argv) {
  Invocation inv;
  if (int rc = parseCommandLine(argc, argv, &inv); rc >= 0) return rc;

  SettingsStore settings(SettingsStore::defaultPath());
  if (std::string error; !settings.migrateFrom(SettingsStore::oldDefaultPath(), &error)) {
    complain("warning: the old settings file was not taken over: " + error);
  }
  for (const auto& assignment : inv.settings) {
    std::string key, error;
    SettingValue value;
    if (!parseSettingAssignment(assignment, &key, &value, &error)) {
      complain(inv.command + ": --setting: " + error);
      return kExitUsage;
    }
    settings.setOverride(key, value);
  }
  // The SDK tells how its opening went, and where a backup went, only in its
  // info lines: they are always collected (printed only with --verbose).
  const SettingValue on{SettingKind::Int32, 1};
  if (inv.verbose || !settings.isOverridden(zebsdk::kInfoLogSetting.name))
    settings.setOverride(zebsdk::kInfoLogSetting.name, on);
  if (const std::string problem = settings.loadProblem(); !problem.empty()) {
    complain("warning: ignoring the settings file: " + problem);
  }
  HostServices::instance().configure(&settings, inv.verbose, inv.reports);
  const int rc = dispatch(inv, settings);  // the SDK is released inside
  if (!flushOut()) {
    if (inv.command != "watch") complain(inv.command + ": cannot write to standard output");
    return kExitOutput;
  }
  return rc;
}

}  // namespace
}  // namespace zebcfg

int main(int argc, char** argv) {
  // A reader that goes away (zebcfg export | head) must not kill zebcfg
  // before it has given the store back; the failed write is reported instead.
  std::signal(SIGPIPE, SIG_IGN);
  try {
    return zebcfg::run(argc, argv);
  } catch (const std::exception& e) {
    zebcfg::complain(std::string("internal failure: ") + e.what());
  } catch (...) {
    zebcfg::complain("internal failure");
  }
  return zebcfg::kExitRefused;
}
