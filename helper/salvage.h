// The salvage mode of the checking helper: every pair a damaged store still
// gives, written into a new store, with the newest whole backup filling in
// only what could not be read.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace zebcheck {

struct SalvageResult {
  bool written = false;      // the new store was written and committed
  std::string problem;       // why not
  uint64_t fromDamaged = 0;  // pairs read from the damaged file
  uint64_t fromBackup = 0;   // pairs taken from the backup, where the damaged file gave none
  bool complete = false;     // every table of the damaged file was read to its end
  unsigned meta = 0;         // the meta page the damaged file was read through
  std::string details;       // one line per table that was not read whole
  // Per table ("" the main table's plain pairs): where its pairs came from,
  // for a person who asks before a repair what it would keep.
  struct TableCount {
    uint64_t fromDamaged = 0;
    uint64_t fromBackup = 0;
    bool readWhole = true;  // the damaged file gave all of it
  };
  std::map<std::string, TableCount> tables;
};

// Copies damagedFolder's data file into work (a private folder this helper
// may fill), reads the copy through each whole meta page (the newest that
// opens), and writes the new store into outFolder. backupFolder may be
// empty: then only the damaged file gives pairs.
SalvageResult salvage(const std::string& damagedFolder, const std::string& backupFolder,
                      const std::string& outFolder, const std::string& work);

}  // namespace zebcheck
