// A damaged store's pairs, read by the checking helper in a child process
// (never in this one: a page of the damaged file can end the process that
// reads it) and written by it into a new store. The helper reads a copy of
// the data file, taken while the caller holds the folder's recovery lock and
// knows the files unused, through the newest of its meta pages that opens
// (the engine reads through a chosen meta page only in exclusive mode,
// hence the copy: the folder itself stays open to others). Every table is
// walked with the engine's cursors from its start up to the first pair that
// cannot be read and from its end back to the last that can; pairs behind a
// damaged branch page between the two are not read (that would mean reading
// the engine's page layout past its own checks, where a page that looks
// whole may hold another table's or a freed page's pairs): the backup gives
// that stretch, and only that.
#pragma once

#include <cstdint>
#include <string>

namespace zebsdk {

struct Salvage {
  bool written = false;      // the new store exists and passed its check
  std::string reason;        // why not
  uint64_t fromDamaged = 0;  // pairs the damaged file gave
  uint64_t fromBackup = 0;   // pairs the backup gave, where the damaged file gave none
  bool complete = false;     // every table of the damaged file was read to its end
  std::string details;       // one line per table not read whole
};

// Salvages the data file of damagedFolder into a new data file in outFolder
// (a new, empty, private folder), with backupFolder ("" for none; a copy
// that passed its check) filling in what could not be read; workFolder is a
// new private folder for the copies, which the caller removes. The new
// store is checked before it is called written.
Salvage runSalvage(const std::string& damagedFolder, const std::string& backupFolder,
                   const std::string& outFolder, const std::string& workFolder);

}  // namespace zebsdk
