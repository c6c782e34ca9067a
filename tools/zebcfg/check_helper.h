// The library's checking helper, run by zebcfg as the library runs it: in a
// child process (util/helper_process.h), its verdict read from a pipe. No
// verdict, a crash or a hang past the bound is "not whole". zebcfg looks
// for it where the library does, "<folder of the loaded SDK>/zebsdk/
// zebsdk-check"; when it is not there the verdict is "missing" and each
// command says what it does without it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zebcfg {

struct HelperVerdict {
  enum class Result { Whole, Damaged, Missing };
  Result result = Result::Missing;
  std::string reason;  // why not whole, or why it could not run
  bool whole() const { return result == Result::Whole; }
  bool missing() const { return result == Result::Missing; }
};

std::string checkHelperPath();

// Judges the store in folder: its three meta pages and every page, by the
// engine's own check, read-only and beside any process that has it open.
HelperVerdict checkWithHelper(const std::string& folder);

struct SalvagedTable {
  std::string name;  // "" for the main table's plain pairs
  uint64_t fromDamaged = 0;
  uint64_t fromBackup = 0;
  bool readWhole = true;  // the damaged file gave all of it
};

struct HelperSalvage {
  bool written = false;  // the new store was written and passed its check
  bool missing = false;  // no helper to do it
  std::string reason;    // why not
  uint64_t fromDamaged = 0;
  uint64_t fromBackup = 0;
  bool complete = false;           // every table of the damaged file was read whole
  unsigned metaPage = 0;           // the meta page the damaged file was read through
  std::vector<std::string> notes;  // what could not be read
  std::vector<SalvagedTable> tables;
};

// Salvages the data file of damagedFolder into a new store in outFolder (a
// new, empty, private folder), the backup in backupFolder ("" for none; a
// checked copy) filling in only what could not be read; workFolder is a
// private folder for the helper's copies. The new store is checked with
// the helper before it is called written. The caller holds the folder's
// recovery lock and knows the store unused.
HelperSalvage salvageWithHelper(const std::string& damagedFolder, const std::string& backupFolder,
                                const std::string& outFolder, const std::string& workFolder);

}  // namespace zebcfg
