// The steps restore and salvage are made of, each one named: hold the
// folder, judge the live file, choose and check a backup, salvage, put the
// new data file in place, keep the old one by the library's rule.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "backup_copies.h"
#include "check_helper.h"
#include "commands.h"
#include "recovery_lock.h"
#include "store_judgement.h"

namespace zebcfg {

// The database folder held for a repair: its recovery lock exclusive (no
// process opens or recovers it meanwhile), and no process has the store
// open (the engine's lock file and data file are unlocked).
class HeldFolder {
 public:
  HeldFolder(const std::string& folder, const std::string& command);
  bool held() const { return status_ == kExitOk; }
  // Says why the folder is not held; gives the exit status.
  int refuse() const;

 private:
  std::string command_;
  std::unique_ptr<RecoveryLock> lock_;
  int status_ = kExitOk;
  std::string problem_;
};

// The live data file, judged while the folder is held.
struct LiveFile {
  std::string folder;
  std::string file;
  bool present = false;
  Judgement judgement;
  bool damaged() const { return present && !judgement.whole(); }
};
LiveFile judgeLive(const std::string& folder);

// The backup a repair uses: the one named (GENERATION or --file) or the
// newest the helper finds whole, each candidate copied and checked first.
struct BackupChoice {
  std::unique_ptr<CheckedCopy> copy;    // null: none chosen
  std::string name;                     // "bak (PATH)", or the file given
  bool named = false;                   // GENERATION or --file given
  std::vector<std::string> passedOver;  // "NAME: why"
  int status = kExitOk;                 // when none: not found or refused
  std::string problem;
  bool found() const { return copy != nullptr; }
};
BackupChoice chooseBackup(const Invocation& inv, int pathType);

// The salvage of a held folder's damaged file into "<folder>.salvage/new",
// removed with the object (leftovers of an interrupted repair first).
class SalvageStep {
 public:
  SalvageStep(const std::string& folder, const BackupChoice& backup);
  ~SalvageStep();
  SalvageStep(const SalvageStep&) = delete;
  SalvageStep& operator=(const SalvageStep&) = delete;
  const HelperSalvage& result() const { return result_; }
  // Written and gave at least one pair: a store worth putting in place.
  bool usable() const { return result_.written && result_.fromDamaged > 0; }
  std::string newFile() const;
  // Per table, what comes from where, and what could not be read.
  std::string describe(const std::string& backupName) const;

 private:
  std::string base_;
  HelperSalvage result_;
};

// Puts a copy of source in place of the folder's data file, which is kept
// aside first (never overwriting a kept file). Nobody may open the store
// meanwhile: the engine's files are locked for it.
struct Installed {
  bool done = false;
  std::string aside;  // where the replaced data file went ("" when there was none)
  std::string problem;
};
Installed installDataFile(const std::string& source, const std::string& folder);

std::string plural(uint64_t n, const char* one, const char* many);
// "N sub-databases, M pairs"
std::string summary(const StoreCheck& c);

}  // namespace zebcfg
