// check, backups, restore: for a person whose store is damaged. They read
// through the checking helper and the storage engine (never through the
// SDK's opening sequence, which writes a time stamp and may rebuild the
// folder on its own), and restore replaces the data file only while no
// other process has it open.
#include "commands.h"
#include "console.h"
#include "engine_info.h"
#include "file_calls.h"
#include "json_codec.h"
#include "kept_aside.h"
#include "repair_steps.h"
#include "storage/engine_files.h"
#include "store_layout.h"

namespace zebcfg {
namespace {

// How long check waits for a process that is recovering the store.
constexpr int kLockWaitMs = 3000;

std::string describeTables(const StoreCheck& c) {
  std::string text;
  for (const auto& t : c.tables) {
    text += "  " + quoteName(t.name) + ": " + plural(t.pairs, "pair", "pairs");
    if (t.code != 0) text += " read, then damage: " + engineCodeText(t.code);
    text += "\n";
  }
  return text;
}

std::string helperMissingNote(const Judgement& j) {
  return j.byScanOnly()
             ? j.verdict.reason + ": only zebcfg's own reading ran (the meta pages were not judged)"
             : std::string();
}

Judgement judgeCheckTarget(const std::string& target, bool isFile) {
  if (!isFile) return judgeFolder(target);
  std::string error;
  const auto copy =
      CheckedCopy::of(isFolder(target) ? target + "/" + zebsdk::kEngineDataFile : target, &error);
  if (copy) return copy->judgement();
  Judgement j;
  j.verdict.result = HelperVerdict::Result::Damaged;
  j.verdict.reason = error;
  j.scan.failure = error;
  return j;
}

// The restore's new data file: what the damaged file gives, filled in from
// the backup; else the backup itself.
struct RestoreSource {
  std::unique_ptr<SalvageStep> salvage;
  std::string file;
  std::string notes;  // what a person should know about the choice
  bool salvaged() const { return salvage && salvage->usable(); }
};

RestoreSource restoreSource(const LiveFile& live, const BackupChoice& backup) {
  RestoreSource source;
  if (live.damaged()) {
    source.salvage = std::make_unique<SalvageStep>(live.folder, backup);
    if (source.salvaged()) {
      source.file = source.salvage->newFile();
      return source;
    }
    source.notes += "  nothing was salvaged from the damaged file (" + source.salvage->result().reason +
                    "); it is kept whole\n";
  }
  if (backup.found()) source.file = backup.copy->file();
  return source;
}

std::string restoreReport(const LiveFile& live, const BackupChoice& backup, const RestoreSource& source,
                          const Installed& put, const std::vector<std::string>& kept,
                          const StoreCheck& result) {
  std::string text;
  if (source.salvaged()) {
    text = "restored by salvage: every pair the damaged file still gives, " +
           (backup.found() ? "with " + backup.name + " for what it could not give\n"
                           : "with no backup (" + backup.problem + ")\n");
  } else {
    text = "restored " + backup.name + "\n";
  }
  text += "  into " + live.file + "\n";
  for (const std::string& passed : backup.passedOver) text += "  passed over " + passed + "\n";
  text += source.notes;
  if (source.salvaged()) {
    text += source.salvage->describe(backup.found() ? backup.name : std::string());
    for (const std::string& line : kept) text += "  " + line + "\n";
  } else {
    text += !put.aside.empty() ? "  the replaced data file is kept at " + put.aside + "\n"
                               : std::string("  (there was no data file to keep aside)\n");
  }
  text += "  check of the result: whole, " + summary(result) + "\n";
  return text;
}

}  // namespace

bool anyBackupFound(int pathType) {
  return !generations(pathType).empty();
}

int runCheck(const Invocation& inv, const SettingsStore& settings) {
  const bool isFile = !inv.dataFile.empty();
  const std::string target = isFile ? inv.dataFile : usedDbFolder(storedPathType(settings));
  Judgement j;
  if (isFile) {
    j = judgeCheckTarget(target, true);
  } else {
    // Opening takes the recovery lock shared, as the SDK's own open does, so
    // that a restore never swaps the file under the check.
    RecoveryLock lock(target, RecoveryLock::Mode::Shared, kLockWaitMs);
    if (lock.busy()) {
      complain("check: " + lock.error() + "; try again when it is done");
      return kExitBusy;
    }
    j = judgeCheckTarget(target, false);
  }
  std::string text = "checking " + target + " (read-only)\n" + describeTables(j.scan);
  if (j.whole()) text += "whole: " + summary(j.scan) + "\n";
  writeOut(text);
  if (!flushOut()) return kExitOutput;
  if (j.byScanOnly()) complain("check: note: " + helperMissingNote(j));
  if (j.whole()) return kExitOk;
  complain("check: " + target + ": " + j.problem());
  return kExitRefused;
}

int runBackups(const Invocation&, const SettingsStore& settings) {
  const std::vector<Generation> found = generations(storedPathType(settings));
  std::string text, note;
  for (const auto& g : found) {
    std::string error;
    const auto copy = CheckedCopy::of(g.file, &error);
    text += g.name + "\n";
    text += "  path:    " + g.file + "\n";
    text += "  time:    " + localTimeText(modifiedSeconds(g.file)) + "\n";
    text += "  size:    " + std::to_string(fileBytes(g.file)) + " bytes\n";
    if (!copy) {
      text += "  check:   fails: " + error + "\n";
    } else {
      const Judgement& j = copy->judgement();
      if (j.scan.opened) text += "  holds:   " + summary(j.scan) + "\n";
      text += "  check:   " + (j.whole() ? std::string("passes") : "fails: " + j.problem()) + "\n";
      if (j.byScanOnly()) note = helperMissingNote(j);
    }
    if (g.keptAside) text += "  (the data file a repair set aside)\n";
  }
  if (found.empty()) text = "no backups of this user's store were found\n";
  writeOut(text);
  if (!note.empty()) complain("backups: note: " + note);
  return outputStatus();
}

int runRestore(const Invocation& inv, const SettingsStore& settings) {
  const std::string folder = usedDbFolder(storedPathType(settings));
  const HeldFolder held(folder, "restore");
  if (!held.held()) return held.refuse();
  const LiveFile live = judgeLive(folder);
  const BackupChoice backup = chooseBackup(inv, storedPathType(settings));
  // A damaged file still gives its pairs without a backup; a named copy
  // that cannot serve is refused all the same.
  if (!backup.found() && (backup.named || !live.damaged())) {
    complain("restore: " + backup.problem + "; nothing was changed");
    return backup.status;
  }
  const RestoreSource source = restoreSource(live, backup);
  if (source.file.empty()) {
    complain("restore: the damaged file could not be salvaged (" + source.salvage->result().reason +
             ") and " + backup.problem + "; nothing was changed");
    return backup.status;
  }
  const Installed put = installDataFile(source.file, folder);
  if (!put.done) {
    complain("restore: " + put.problem + "; nothing was changed");
    return kExitRefused;
  }
  // The damaged file's readable pairs are in the new store now.
  const std::vector<std::string> kept = source.salvaged()
                                            ? settleKept(put.aside, source.salvage->result().complete, folder)
                                            : std::vector<std::string>();
  // The result, judged while the recovery lock still keeps every other
  // process out.
  const Judgement result = judgeFolder(folder);
  if (!result.whole()) {
    complain("restore: the restored store does not pass check (" + result.problem() + ")" +
             (put.aside.empty() ? std::string() : "; the replaced data file is at " + put.aside));
    return kExitRefused;
  }
  writeOut(restoreReport(live, backup, source, put, kept, result.scan));
  if (result.byScanOnly()) complain("restore: note: " + helperMissingNote(result));
  return outputStatus();
}

}  // namespace zebcfg
