// zebcfg: a command-line host of the SDK. It loads the library through its
// exports only, supplies the four host callbacks (a settings file of its
// own, log lines, reports) and runs one command on the store.
#include <chrono>
#include <csignal>
#include <exception>
#include <thread>

#include "cli_options.h"
#include "commands.h"
#include "commands_watch.h"
#include "console.h"
#include "host_callbacks.h"
#include "session.h"
#include "settings_store.h"

namespace zebcfg {
namespace {

int runCommand(Session& session, const Invocation& inv, SettingsStore& settings,
               const std::vector<SubDbContents>& contents) {
  if (inv.command == "get") return runGet(session, inv);
  if (inv.command == "set") return runSet(session, inv);
  if (inv.command == "rm") return runRemove(session, inv);
  if (inv.command == "keys") return runKeys(session, inv);
  if (inv.command == "subdbs") return runSubDbs(session, inv);
  if (inv.command == "drop") return runDrop(session, inv);
  if (inv.command == "export") return runExport(session, inv);
  if (inv.command == "import") return runImport(session, contents);
  if (inv.command == "backup") return runBackup(session, settings);
  if (inv.command == "info") return runInfo(session, settings);
  if (inv.command == "watch") return runWatch(session, inv);
  complain("unknown command " + inv.command);
  return kExitUsage;
}

int dispatch(const Invocation& inv, SettingsStore& settings) {
  std::vector<SubDbContents> contents;
  if (inv.command == "import") {
    if (int rc = prepareImport(inv, &contents); rc != kExitOk) return rc;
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
  for (const auto& assignment : inv.settings) {
    std::string key, error;
    SettingValue value;
    if (!parseSettingAssignment(assignment, &key, &value, &error)) {
      complain("--setting: " + error);
      return kExitUsage;
    }
    settings.setOverride(key, value);
  }
  const SettingValue on{SettingKind::Int32, 1};
  if (inv.verbose) {
    settings.setOverride("zebsdklog", on);
  } else if (inv.command == "backup" && !settings.isOverridden("zebsdklog")) {
    // The SDK tells where a backup went only in its info lines; they are
    // collected (not printed) so that zebcfg can say it.
    settings.setOverride("zebsdklog", on);
  }
  if (const std::string problem = settings.loadProblem(); !problem.empty()) {
    complain("warning: ignoring the settings file: " + problem);
  }
  HostServices::instance().configure(&settings, inv.verbose, inv.reports);
  const int rc = dispatch(inv, settings);  // the SDK is released inside
  return flushOut() ? rc : kExitRefused;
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
