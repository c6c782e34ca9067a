// salvage: a damaged store rebuilt from every pair it still gives, the
// newest good backup filling in only what could not be read. By default a
// dry run that says what would come from where; --apply puts it in place.
// Both hold the folder as restore does: the recovery lock, and no other
// process with the store open.
#include "commands.h"
#include "console.h"
#include "kept_aside.h"
#include "recovery/kept_file_name.h"
#include "repair_steps.h"
#include "store_layout.h"

namespace zebcfg {
namespace {

// Says why nothing is salvaged, or that nothing needs to be; an exit status
// when the command ends here, else -1.
int refuseUnsalvageable(const LiveFile& live) {
  if (!live.present) {
    complain("salvage: there is no data file at " + live.file + "; nothing to salvage");
    return kExitNotFound;
  }
  if (live.judgement.byScanOnly()) {
    complain("salvage: " + live.judgement.verdict.reason +
             "; a salvage reads the damaged file only through it; " + "nothing was changed");
    return kExitRefused;
  }
  if (live.judgement.whole()) {
    writeOut("salvage: " + live.file + " is whole: nothing to salvage; nothing was changed\n");
    return outputStatus();
  }
  return -1;
}

std::string header(const LiveFile& live, const BackupChoice& backup, bool apply) {
  std::string text = (apply ? "salvaged " : "salvage of ") + live.file +
                     (apply ? "\n" : " (dry run: nothing was changed; --apply puts it in place)\n");
  text += "  found " + live.judgement.problem() + "\n";
  for (const std::string& passed : backup.passedOver) text += "  passed over " + passed + "\n";
  if (!backup.found()) text += "  no backup: " + backup.problem + "\n";
  return text;
}

std::string keepingForecast(const SalvageStep& step, const std::string& folder) {
  if (step.result().complete) return "  the damaged file was read whole: it would not be kept\n";
  return "  the damaged file would be kept beside the folder (" + zebsdk::kept::baseName(folder) +
         "...): something in it could not be read\n";
}

}  // namespace

int runSalvageCommand(const Invocation& inv, const SettingsStore& settings) {
  const std::string folder = usedDbFolder(storedPathType(settings));
  const HeldFolder held(folder, "salvage");
  if (!held.held()) return held.refuse();
  const LiveFile live = judgeLive(folder);
  if (const int rc = refuseUnsalvageable(live); rc >= 0) return rc;
  const BackupChoice backup = chooseBackup(inv, storedPathType(settings));
  if (!backup.found() && backup.named) {
    complain("salvage: " + backup.problem + "; nothing was changed");
    return backup.status;
  }
  const SalvageStep step(folder, backup);
  if (!step.usable()) {
    complain("salvage: " + live.file + " cannot be salvaged (" + step.result().reason +
             "); zebcfg restore puts a backup in its place; nothing was changed");
    return kExitRefused;
  }
  const std::string backupName = backup.found() ? backup.name : std::string();
  std::string text = header(live, backup, inv.apply) + step.describe(backupName);
  if (!inv.apply) {
    writeOut(text + keepingForecast(step, folder));
    return outputStatus();
  }
  const Installed put = installDataFile(step.newFile(), folder);
  if (!put.done) {
    complain("salvage: " + put.problem + "; nothing was changed");
    return kExitRefused;
  }
  for (const std::string& line : settleKept(put.aside, step.result().complete, folder))
    text += "  " + line + "\n";
  const Judgement result = judgeFolder(folder);
  if (!result.whole()) {
    complain("salvage: the salvaged store does not pass check (" + result.problem() + ")" +
             (put.aside.empty() ? std::string() : "; the damaged file is at " + put.aside));
    return kExitRefused;
  }
  writeOut(text + "  check of the result: whole, " + summary(result.scan) + "\n");
  return outputStatus();
}

}  // namespace zebcfg
