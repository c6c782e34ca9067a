// Damage the open does not see: pages of one sub-database broken while the
// engine's catalogue and the test write's table stay whole, so the open and
// the test write succeed and only reads of that sub-database fail. Found by
// a full read of every table (scanForDamage) and by any engine call that
// answers one of the engine's corruption codes; either leaves a mark beside
// the database folder, "<folder>.damaged", that makes the next suite start
// rebuild the store from its backups. The mark names the data file it was
// made for (its identity): once a restore has put another file in place, the
// mark is stale and goes.
#pragma once

#include <cstdint>
#include <string>

namespace zebsdk {

class KMdEnv;

// The engine's codes for a damaged file: a page that is not where the tree
// says, a page that fails its checks, an environment the engine gave up on.
bool isCorruptionCode(int rc);

// "<folder without its trailing separator>.damaged"; "" for an empty folder.
std::string damageMarkPath(const std::string& folder);
// Writes the mark for folder's current data file; false when it cannot.
[[nodiscard]] bool writeDamageMark(const std::string& folder, int rc, const std::string& table);
// True while a mark for folder's current data file exists; a mark left for
// a data file that has since been replaced is removed.
bool isMarkedDamaged(const std::string& folder);

struct DamageScan {
  int rc = 0;             // the first corruption code met, 0 when none
  std::string table;      // the table it was met in ("" for the catalogue)
  uint64_t pairs = 0;     // pairs read
  bool complete = false;  // every table was read to its end
};
// Reads every table of the open environment to its end in one read-only
// transaction (the calling thread must hold none). A damage found is noted
// on the environment (log line and mark).
DamageScan scanForDamage(KMdEnv* env);

}  // namespace zebsdk
