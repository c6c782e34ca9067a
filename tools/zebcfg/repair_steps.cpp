#include "repair_steps.h"

#include <algorithm>

#include "file_calls.h"
#include "file_util.h"
#include "json_codec.h"
#include "kept_aside.h"
#include "storage/engine_files.h"
#include "util/layout_rules.h"

namespace zebcfg {
namespace {

// How long restore and salvage wait for a process that is opening the store.
constexpr int kLockWaitMs = 3000;

std::string dataFileIn(const std::string& folder) {
  return folder + "/" + zebsdk::kEngineDataFile;
}

// Where a repair builds the salvaged store: beside the folder, as the
// library does; only the holder of the folder's recovery lock uses it.
std::string salvageBaseOf(const std::string& folder) {
  return zebsdk::layout::besideFolder(folder, zebsdk::layout::kSalvageSuffix);
}

// The named copy (GENERATION or --file), copied and checked.
void chooseNamed(const Invocation& inv, const std::vector<Generation>& found, BackupChoice* choice) {
  choice->named = true;
  std::string file = inv.dataFile;
  if (!file.empty()) {
    choice->name = file;
    if (isFolder(file)) file = dataFileIn(file);
  } else {
    auto it = std::find_if(found.begin(), found.end(),
                           [&](const Generation& g) { return g.name == inv.generation; });
    if (it == found.end()) {
      choice->status = kExitNotFound;
      choice->problem = "no backup generation named '" + inv.generation + "' (zebcfg backups lists them)";
      return;
    }
    file = it->file;
    choice->name = it->name + " (" + it->file + ")";
  }
  std::string error;
  auto copy = CheckedCopy::of(file, &error);
  if (!copy) {
    choice->status = kExitRefused;
    choice->problem = error;
  } else if (!copy->judgement().whole()) {
    choice->status = kExitRefused;
    choice->problem = choice->name + " does not pass check (" + copy->judgement().problem() + ")";
  } else {
    choice->copy = std::move(copy);
  }
}

// The newest backup that passes check; each damaged one is passed over.
void chooseNewestGood(const std::vector<Generation>& found, BackupChoice* choice) {
  const std::vector<Generation> candidates = backupsNewestFirst(found);
  for (const auto& g : candidates) {
    const std::string name = g.name + " (" + g.file + ")";
    std::string error;
    auto copy = CheckedCopy::of(g.file, &error);
    if (!copy) {
      choice->passedOver.push_back(name + ": " + error);
      continue;
    }
    if (!copy->judgement().whole()) {
      choice->passedOver.push_back(name + ": fails check: " + copy->judgement().problem());
      continue;
    }
    choice->name = name;
    choice->copy = std::move(copy);
    return;
  }
  if (candidates.empty()) {
    choice->status = kExitNotFound;
    choice->problem = "there is no backup of this user's store";
  } else {
    choice->status = kExitRefused;
    choice->problem = "no backup passes check (zebcfg backups shows why)";
  }
}

}  // namespace

std::string plural(uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string summary(const StoreCheck& c) {
  return plural(c.tables.size(), "sub-database", "sub-databases") + ", " + plural(c.pairs(), "pair", "pairs");
}

HeldFolder::HeldFolder(const std::string& folder, const std::string& command) : command_(command) {
  if (!makeFolders(folder)) {
    status_ = kExitRefused;
    problem_ = "cannot make the database folder " + folder + ": " + lastSystemError();
    return;
  }
  lock_ = std::make_unique<RecoveryLock>(folder, RecoveryLock::Mode::Exclusive, kLockWaitMs);
  if (!lock_->held()) {
    status_ = lock_->busy() ? kExitBusy : kExitRefused;
    problem_ = "refused: " + lock_->error();
    return;
  }
  // Replacing the files under a process that has them open would lose what
  // it writes; reading them would see a state it is still changing.
  std::string how;
  if (engineFilesInUse(folder, &how)) {
    status_ = kExitRefused;
    problem_ = "refused: the store is open in another process (" + how +
               "); close the programs that use it and try again";
  }
}

int HeldFolder::refuse() const {
  complain(command_ + ": " + problem_ + "; nothing was changed");
  return status_;
}

LiveFile judgeLive(const std::string& folder) {
  LiveFile live;
  live.folder = folder;
  live.file = dataFileIn(folder);
  live.present = pathExists(live.file);
  if (live.present) live.judgement = judgeFolder(folder);
  return live;
}

BackupChoice chooseBackup(const Invocation& inv, int pathType) {
  BackupChoice choice;
  const std::vector<Generation> found = generations(pathType);
  if (!inv.dataFile.empty() || !inv.generation.empty()) {
    chooseNamed(inv, found, &choice);
  } else {
    chooseNewestGood(found, &choice);
  }
  return choice;
}

SalvageStep::SalvageStep(const std::string& folder, const BackupChoice& backup)
    : base_(salvageBaseOf(folder)) {
  removeTree(base_);  // an interrupted repair's leftovers: ours, under the lock
  if (!makePrivateFolder(base_) || !makePrivateFolder(base_ + "/new")) {
    result_.reason = "no folder for it at " + base_ + ": " + lastSystemError();
    return;
  }
  result_ = salvageWithHelper(folder, backup.found() ? backup.copy->folder() : std::string(), base_ + "/new",
                              base_);
  // A file that gives no pair at all (garbage, or an empty store) holds
  // nothing to prefer over a backup.
  if (result_.written && result_.fromDamaged == 0) result_.reason = "nothing could be read from it";
}

SalvageStep::~SalvageStep() {
  removeTree(base_);
}

std::string SalvageStep::newFile() const {
  return dataFileIn(base_ + "/new");
}

std::string SalvageStep::describe(const std::string& backupName) const {
  const HelperSalvage& r = result_;
  std::string text = "  from the damaged file (read through meta page " + std::to_string(r.metaPage) +
                     "): " + plural(r.fromDamaged, "pair", "pairs") + "\n";
  text += backupName.empty() ? std::string("  no backup fills in what could not be read\n")
                             : "  from " + backupName + ", only where the damaged file gave none: " +
                                   plural(r.fromBackup, "pair", "pairs") + "\n";
  for (const SalvagedTable& t : r.tables) {
    if (t.name.empty() && t.fromDamaged == 0 && t.fromBackup == 0) continue;  // no plain pairs
    text += "  " + (t.name.empty() ? std::string("(plain pairs of the main table)") : quoteName(t.name)) +
            ": " + std::to_string(t.fromDamaged) + " from the damaged file, " + std::to_string(t.fromBackup) +
            " from the backup" + (t.readWhole ? "" : " (not read whole)") + "\n";
  }
  for (const std::string& note : r.notes) text += "  not read: " + note + "\n";
  return text;
}

Installed installDataFile(const std::string& source, const std::string& folder) {
  Installed put;
  const std::string live = dataFileIn(folder);
  const std::string partial = live + ".restore";
  EngineFilesLock engineFiles(folder);
  if (!engineFiles.held()) {
    put.problem = "refused: the store is open in another process (" + engineFiles.how() +
                  "); close the programs that use it and try again";
    return put;
  }
  removeFile(partial);  // a copy an interrupted restore left behind
  if (int code = 0; !copyToNewFile(source, partial, true, &code, &put.problem)) return put;
  if (pathExists(live)) {
    // Kept by the library's own rule: an earlier kept file is never
    // overwritten, it may hold what no backup has.
    std::string error;
    put.aside = keepAside(live, folder, &error);
    if (put.aside.empty()) {
      put.problem = "cannot move " + live + " aside beside " + folder + ": " + error;
      removeFile(partial);
      return put;
    }
  }
  if (!renameOver(partial, live, &put.problem)) {
    std::string ignored;
    if (!put.aside.empty()) renameOver(put.aside, live, &ignored);
    removeFile(partial);
    put.aside.clear();
    return put;
  }
  syncFolder(folder);
  if (!put.aside.empty()) syncFolder(folderOf(put.aside));
  put.done = true;
  return put;
}

}  // namespace zebcfg
