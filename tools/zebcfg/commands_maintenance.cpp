// backup and info.
#include <sys/stat.h>

#include <chrono>
#include <optional>

#include "commands.h"
#include "console.h"
#include "engine_info.h"
#include "env/setting_keys.h"
#include "store_access.h"
#include "store_layout.h"

namespace zebcfg {
namespace {

// What the backup's own log lines say (the SDK writes them as info lines;
// zebcfg turns info lines on for the backup command).
struct BackupLines {
  std::optional<std::string> file;       // "ZEBBackup::dbBackup" backupFile=
  bool copied = false;                   //   ... result=1
  std::optional<std::string> rotatedTo;  // "ZEBBackup::firstBackup" to=, when its end line says 1
  // The old copy that could not be removed, taken from a deleteBackupFile line with result=0.
  std::optional<std::string> undeletable;
  bool testWriteFailed = false;
};

// Gives the text after the first open, up to the last close. From "backupFile=/b/x, result=1" with
// "backupFile=" and ", result=" comes "/b/x"; searching for close from the end keeps a path whole
// even if it contains that mark. A missing open gives an empty string; an empty or missing close
// gives everything to the end.
std::string between(const std::string& text, const std::string& open, const std::string& close) {
  const size_t start = text.find(open);
  if (start == std::string::npos) return "";
  const size_t from = start + open.size();
  const size_t end = close.empty() ? std::string::npos : text.rfind(close);
  if (end == std::string::npos || end < from) return text.substr(from);
  return text.substr(from, end - from);
}

// The size test comes first because the subtraction would wrap around for a text shorter than the
// tail.
bool endsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// One pass in log order, where a later line of the same kind replaces what an earlier one gave.
BackupLines readBackupLines(const std::vector<LogEntry>& lines) {
  BackupLines b;
  std::optional<std::string> rotationTarget;
  for (const auto& line : lines) {
    const std::string& m = line.message;
    if (line.tag == "ZEBBackup::dbBackup" && m.find("backupFile=") != std::string::npos) {
      // The file is recorded whatever the result was. A file without copied is how runBackup
      // recognises a copy that was tried and failed.
      b.file = between(m, "backupFile=", ", result=");
      b.copied = endsWith(m, ", result=1");
    } else if (line.tag == "ZEBBackup::firstBackup" && m.rfind("start, ", 0) == 0) {
      // The start line only names the target. It is held back until the end line confirms the
      // move, so a failed rotation is never reported as a moved copy.
      rotationTarget = between(m, ", to=", "");
    } else if (line.tag == "ZEBBackup::firstBackup" && m == "end, result=1") {
      b.rotatedTo = rotationTarget;
    } else if (line.tag == "ZEBBackup::deleteBackupFile" && m.rfind("result=0, ", 0) == 0) {
      b.undeletable = between(m, "removefile=", "");
    } else if (m.find("tryWriteDb fail") != std::string::npos) {
      b.testWriteFailed = true;
    }
  }
  return b;
}

// A file that cannot be examined, such as one that does not exist, counts as not modified.
bool modifiedSince(const std::string& file, std::chrono::system_clock::time_point since) {
  struct stat st;
  if (stat(file.c_str(), &st) != 0) return false;
  const auto mtime =
      std::chrono::system_clock::time_point(std::chrono::seconds(st.st_mtim.tv_sec) +
                                            std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                                std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
  // With a start at 5.7 seconds, a file stamped 5.0 passes because 6.0 is not before 5.7, while
  // one stamped 4.6 fails.
  return mtime + std::chrono::seconds(1) >= since;  // file times may be coarser than the clock
}

}  // namespace

// The callback returns true whatever backupNow did, so success is judged from the captured log
// lines and, without any, from the file's time stamp. The start time is taken before the call so
// that a copy made by this run is not older than it. The checks go from the most definite evidence
// to the least: a copy line first, then the reasons why none was made.
int runBackup(Session& session, const SettingsStore& settings) {
  const auto started = std::chrono::system_clock::now();
  Outcome outcome = session.run([](IConfigHandler* h) {
    h->backupNow();
    return true;
  });
  const BackupLines b = readBackupLines(outcome.lines);
  if (b.file && b.copied) {
    std::string text = "backup written to " + *b.file + "\n";
    if (b.rotatedTo) text += "the previous copy was moved to " + *b.rotatedTo + "\n";
    writeOut(text);
    return outputStatus();
  }
  if (b.file) {
    outcome.errorCode = 0;
    complain(session.explain("backup: the SDK's copy into " + *b.file + " failed", outcome));
    return kExitRefused;
  }
  if (b.undeletable) {
    complain(session.explain(
        "backup: the old copy " + *b.undeletable + " could not be deleted, so no new copy was written",
        outcome));
    return kExitRefused;
  }
  if (b.testWriteFailed) {
    complain(session.explain("backup: no backup was taken: the store failed its test write", outcome));
    return kExitRefused;
  }
  // No line from the backup itself: either info lines are off (the person
  // set zebsdklog to 0 for this run) or the SDK took no backup. The folder
  // layout says where this process kind's copy would be; its time stamp
  // tells whether this run wrote it.
  const std::string root = impliedBackupRoot(storedPathType(settings), currentProcessKind());
  // An empty root means that this path type and process kind have no backup folder; the file name
  // then stays empty and the time stamp is not looked at.
  const std::string file = root.empty() ? std::string() : backupDataFileOf(root);
  if (!file.empty() && modifiedSince(file, started)) {
    writeOut("backup written to " + file +
             " (where the folder layout puts this process's backups; the SDK logged no backup line)\n");
    return outputStatus();
  }
  complain(
      session.explain("backup: the SDK took no backup (its database folder or this process kind has no "
                      "backup folder, or the store is not open)",
                      outcome));
  return kExitRefused;
}

// Reports what can be found out even when the store is closed, so each value has a fallback text
// and the handler may be null. The exit status still tells whether the store could be used.
int runInfo(Session& session, const SettingsStore& settings) {
  IConfigHandler* h = session.handler();
  // The main thread ran init: its first storage error is the opening's.
  const int32_t firstError = h ? h->lastErrorCode() : 0;
  const char* dbName = h ? h->getDbName(0) : nullptr;
  std::vector<std::string> names;
  Outcome failure;
  // The listing doubles as a test that the store answers. It is not tried on a store that is not
  // open, so failure holds a reason only when storeOpen is true, and the choice of message further
  // down depends on that.
  const bool open = session.storeOpen() && listSubDbNames(session, &names, &failure);
  const int pathType = storedPathType(settings);
  const ProcessKind kind = currentProcessKind();
  const std::string backupRoot = impliedBackupRoot(pathType, kind);

  std::string text;
  text += "database folder:   " + std::string(dbName && *dbName ? dbName : "(none)") + "\n";
  text += "store:             " +
          (open ? "open, " + std::to_string(names.size()) +
                      (names.size() == 1 ? " sub-database" : " sub-databases")
                : std::string("not open (the reason follows on standard error)")) +
          "\n";
  // The path type is described even when no setting holds it, and the added words tell the two
  // cases apart.
  text += "path type:         " + describePathType(pathType) +
          (settings.get(zebsdk::kPathTypeSetting.name) ? "" : ", not stored") + "\n";
  text += "first storage error of this thread: " + engineCodeText(firstError) + "\n";
  text += "engine:            " + engineVersionText() + "\n";
  text += "process:           " + currentProcessName() + ": " + describeProcessKind(kind) + "\n";
  text += "backups go to:     " +
          (backupRoot.empty() ? std::string("(none for this folder and process)")
                              : backupDataFileOf(backupRoot)) +
          "\n";
  text += "settings file:     " +
          (settings.path().empty() ? std::string("(none: no configuration folder; kept for this run only)")
                                   : settings.path()) +
          "\n";
  if (const std::string problem = settings.loadProblem(); !problem.empty()) {
    text += "                   unreadable: " + problem + "\n";
  }
  // The snapshot also lists values overridden for this run, and the mark keeps them from being
  // taken for saved ones.
  for (const auto& [key, value] : settings.snapshot()) {
    text += "  " + key + " = " + describeSetting(value) +
            (settings.isOverridden(key) ? "  (this run only)" : "") + "\n";
  }
  writeOut(text);
  // The reason goes to standard error only after the whole report is written, as the store line in
  // it announces.
  if (!open) {
    if (session.storeOpen()) {
      complain(session.explain("info: the store is not usable", failure));
    } else {
      refuseNotOpen(session, "info");
    }
  }
  // A failed write to standard output outranks the state of the store in the exit status.
  if (!flushOut()) return kExitOutput;
  return open ? kExitOk : kExitRefused;
}

}  // namespace zebcfg
