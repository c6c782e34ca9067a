// check, backups, restore: for a person whose store is damaged. They read
// through the storage engine (never through the SDK's opening sequence,
// which writes a time stamp and may rebuild the folder on its own), and
// restore replaces the data file only while no other process has it open.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>

#include "commands.h"
#include "console.h"
#include "engine_info.h"
#include "file_util.h"
#include "json_codec.h"
#include "platform.h"
#include "recovery/kept_file_name.h"
#include "recovery_lock.h"
#include "store_check.h"
#include "store_layout.h"

namespace zebcfg {
namespace {

// How long restore and check wait for a process that is opening the store.
constexpr int kLockWaitMs = 3000;

int pathTypeOf(const SettingsStore& settings) {
  const auto v = settings.get("db_path_type");
  return v && v->kind == SettingKind::Int32 ? static_cast<int>(v->number) : 0;
}

std::string plural(uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string describeTables(const StoreCheck& c) {
  std::string text;
  for (const auto& t : c.tables) {
    text += "  " + quoteName(t.name) + ": " + plural(t.pairs, "pair", "pairs");
    if (t.code != 0) text += " read, then damage: " + engineCodeText(t.code);
    text += "\n";
  }
  return text;
}

std::string summary(const StoreCheck& c) {
  return plural(c.tables.size(), "sub-database", "sub-databases") + ", " + plural(c.pairs(), "pair", "pairs");
}

struct Generation {
  std::string name;
  std::string file;
  bool keptAside = false;  // a data file a restore set aside
};

std::vector<Generation> generations(int pathType) {
  const std::string priority = priorityDbFolder();
  const std::string suite = suiteBackupRootFolder();
  const std::string temp = tempBackupRootFolder();
  std::vector<Generation> all = {
      {"bak", sys::inFolder(suite, "bak/mdbx.dat"), false},
      {"bak~", sys::inFolder(suite, "bak~/mdbx.dat"), false},
      {"priority-bak", sys::inFolder(priority, "bak/mdbx.dat"), false},
      {"temp-bak", sys::inFolder(temp, "bak/mdbx.dat"), false},
  };
  // Every file a restore kept beside a folder, the first name and those with
  // a time after it.
  const std::pair<const char*, std::string> keptBeside[] = {{"failed", priority},
                                                            {"bak.failed", sys::inFolder(suite, "bak")},
                                                            {"temp-bak.failed", sys::inFolder(temp, "bak")}};
  for (const auto& [label, folder] : keptBeside) {
    const std::string base = zebsdk::kept::baseName(folder);
    if (base.empty()) continue;
    std::vector<std::string> names;
    for (const std::string& name : sys::folderNames(folderOf(base))) {
      // The folder part as base spells it, separator included.
      const std::string path = base.substr(0, folderOf(base).size() + 1) + name;
      if (zebsdk::kept::isKeptName(base, path)) names.push_back(path);
    }
    std::sort(names.begin(), names.end());
    for (const auto& path : names) all.push_back({label + path.substr(base.size()), path, true});
  }
  // The live store is no backup of itself.
  const std::string live = sys::inFolder(usedDbFolder(pathType), "mdbx.dat");
  std::vector<Generation> present;
  for (auto& g : all) {
    if (g.file == live) continue;
    if (sys::linkInfo(g.file).isRegular) present.push_back(g);
  }
  return present;
}

std::string timeText(int64_t t) {
  return sys::localTimeText(t);
}

int64_t modified(const std::string& file) {
  return sys::fileInfo(file).modifiedNs / 1000000000;
}

// Moves the live data file to the first free name the library's rule gives
// beside folder (kept_file_name.h), so that every earlier kept file stays.
// Gives where it went, "" with errno set when it could not be moved.
std::string keepAside(const std::string& live, const std::string& folder) {
  const std::string base = zebsdk::kept::baseName(folder);
  const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  for (unsigned attempt = 0; attempt < zebsdk::kept::kNameAttempts; ++attempt) {
    const std::string target = zebsdk::kept::candidateName(base, now, attempt);
    if (sys::renameNoReplace(live, target)) return target;
    if (errno != EEXIST) return std::string();
  }
  errno = EEXIST;
  return std::string();
}

}  // namespace

bool anyBackupFound(int pathType) {
  return !generations(pathType).empty();
}

int runCheck(const Invocation& inv, const SettingsStore& settings) {
  const bool isFile = !inv.dataFile.empty();
  const std::string target = isFile ? inv.dataFile : usedDbFolder(pathTypeOf(settings));
  StoreCheck c;
  if (isFile) {
    c = checkStore(target, true);
  } else {
    // Opening takes the recovery lock shared, as the SDK's own open does, so
    // that a restore never swaps the file under the check.
    RecoveryLock lock(target, RecoveryLock::Mode::Shared, kLockWaitMs);
    if (lock.busy()) {
      complain("check: " + lock.error() + "; try again when it is done");
      return kExitBusy;
    }
    // The engine shares a store only with processes that may write its lock
    // file: a store this user may only read is checked as a snapshot copy.
    const std::string lockFile = target + "/mdbx.lck";
    const bool writable =
        sys::mayWrite(target) && (!sys::linkInfo(lockFile).exists || sys::mayWrite(lockFile));
    c = writable ? checkStore(target, false) : checkStore(sys::inFolder(target, "mdbx.dat"), true);
  }
  std::string text = "checking " + target + " (read-only)\n" + describeTables(c);
  if (c.whole()) text += "whole: " + summary(c) + "\n";
  writeOut(text);
  if (!flushOut()) return kExitOutput;
  if (c.whole()) return kExitOk;
  complain("check: " + target + ": " + c.problem());
  return kExitRefused;
}

int runBackups(const Invocation&, const SettingsStore& settings) {
  const std::vector<Generation> found = generations(pathTypeOf(settings));
  std::string text;
  for (const auto& g : found) {
    const sys::FileInfo st = sys::fileInfo(g.file);
    const StoreCheck c = checkStore(g.file, true);
    text += g.name + "\n";
    text += "  path:    " + g.file + "\n";
    text += "  time:    " + timeText(st.modifiedNs / 1000000000) + "\n";
    text += "  size:    " + std::to_string(static_cast<long long>(st.size)) + " bytes\n";
    if (c.opened) text += "  holds:   " + summary(c) + "\n";
    text += "  check:   " + (c.whole() ? std::string("passes") : "fails: " + c.problem()) + "\n";
    if (g.keptAside) text += "  (the data file a restore set aside)\n";
  }
  if (found.empty()) text = "no backups of this user's store were found\n";
  writeOut(text);
  return outputStatus();
}

int runRestore(const Invocation& inv, const SettingsStore& settings) {
  const std::string folder = usedDbFolder(pathTypeOf(settings));
  const std::string live = sys::inFolder(folder, "mdbx.dat");
  const std::vector<Generation> found = generations(pathTypeOf(settings));

  // The copy to put in place, and its check.
  std::string source, sourceName;
  StoreCheck sourceCheck;
  if (!inv.dataFile.empty()) {
    source = sourceName = inv.dataFile;
    if (sys::fileInfo(source).isFolder) source = sys::inFolder(source, "mdbx.dat");
    sourceCheck = checkStore(source, true);
  } else if (!inv.generation.empty()) {
    auto it = std::find_if(found.begin(), found.end(),
                           [&](const Generation& g) { return g.name == inv.generation; });
    if (it == found.end()) {
      complain("restore: no backup generation named '" + inv.generation + "' (zebcfg backups lists them)");
      return kExitNotFound;
    }
    source = it->file;
    sourceName = it->name + " (" + it->file + ")";
    sourceCheck = checkStore(source, true);
  } else {
    std::vector<Generation> candidates;
    for (const auto& g : found)
      if (!g.keptAside) candidates.push_back(g);
    std::stable_sort(candidates.begin(), candidates.end(), [](const Generation& a, const Generation& b) {
      return modified(a.file) > modified(b.file);
    });
    for (const auto& g : candidates) {
      StoreCheck c = checkStore(g.file, true);
      if (!c.whole()) continue;
      source = g.file;
      sourceName = g.name + " (" + g.file + ")";
      sourceCheck = std::move(c);
      break;
    }
    if (candidates.empty()) {
      complain("restore: there is no backup of this user's store; nothing was changed");
      return kExitNotFound;
    }
    if (source.empty()) {
      complain("restore: no backup passes check; nothing was changed (zebcfg backups shows why)");
      return kExitRefused;
    }
  }
  if (!sourceCheck.whole()) {
    complain("restore: " + sourceName + " does not pass check (" + sourceCheck.problem() +
             "); nothing was changed");
    return kExitRefused;
  }

  // Nobody else may be opening, recovering or using the store meanwhile.
  if (!makeFolders(folder)) {
    complain("restore: cannot make the database folder " + folder + ": " + std::strerror(errno));
    return kExitRefused;
  }
  RecoveryLock recovery(folder, RecoveryLock::Mode::Exclusive, kLockWaitMs);
  if (!recovery.held()) {
    complain("restore: refused: " + recovery.error() + "; nothing was changed");
    return recovery.busy() ? kExitBusy : kExitRefused;
  }
  std::string aside = zebsdk::kept::baseName(folder);
  const std::string partial = live + ".restore";
  bool keptAside = false;
  {
    EngineFilesLock engineFiles(folder);
    if (!engineFiles.held()) {
      complain("restore: refused: the store is open in another process (" + engineFiles.how() +
               "); close the programs that use it and try again; nothing was changed");
      return kExitRefused;
    }
    std::string error;
    sys::removeFile(partial);  // a copy an interrupted restore left behind
    if (int code = 0; !copyToNewFile(source, partial, true, &code, &error)) {
      complain("restore: " + error + "; nothing was changed");
      return kExitRefused;
    }
    if (sys::linkInfo(live).exists) {
      // Kept by the library's own rule: an earlier kept file is never
      // overwritten, it may hold what no backup has.
      aside = keepAside(live, folder);
      if (aside.empty()) {
        complain("restore: cannot move " + live + " aside beside " + folder + ": " + std::strerror(errno) +
                 "; nothing was changed");
        sys::removeFile(partial);
        return kExitRefused;
      }
      keptAside = true;
    }
    if (!sys::renameReplacing(partial, live)) {
      complain("restore: cannot put the copy in place: " + std::string(std::strerror(errno)));
      if (keptAside) sys::renameReplacing(aside, live);
      sys::removeFile(partial);
      return kExitRefused;
    }
    sys::flushPath(folder, true);
    sys::flushPath(folderOf(aside), true);
  }

  // The result, read back through the engine while the recovery lock still
  // keeps every other process out.
  const StoreCheck result = checkStore(folder, false);
  if (!result.whole()) {
    complain("restore: the restored store does not pass check (" + result.problem() + ")" +
             (keptAside ? "; the replaced data file is at " + aside : std::string()));
    return kExitRefused;
  }
  std::string text = "restored " + sourceName + "\n  into " + live + "\n";
  text += keptAside ? "  the replaced data file is kept at " + aside + "\n"
                    : std::string("  (there was no data file to keep aside)\n");
  text += "  check of the result: whole, " + summary(result) + "\n";
  writeOut(text);
  return outputStatus();
}

}  // namespace zebcfg
