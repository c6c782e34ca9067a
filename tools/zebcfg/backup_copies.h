// The copies of this user's store that could serve a restore: the SDK's
// backups and the data files a repair kept aside beside a folder.
#pragma once

#include <string>
#include <vector>

namespace zebcfg {

struct Generation {
  std::string name;        // as zebcfg backups names it: bak, bak~, failed.TIME...
  std::string file;        // its data file
  bool keptAside = false;  // a data file a repair set aside
};

// Every copy present, the live store of that path type left out.
std::vector<Generation> generations(int pathType);
// The SDK's backups among them (no kept file), newest first.
std::vector<Generation> backupsNewestFirst(const std::vector<Generation>& found);

}  // namespace zebcfg
