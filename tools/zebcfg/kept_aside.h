// The data file a repair takes out of a database folder, kept aside by the
// library's one rule (recovery/kept_file_name.h names it, recovery/
// kept_rule.h bounds how many stay): a kept file is never overwritten, one
// whose pairs were all salvaged is not kept, one whose readable pairs were
// salvaged is marked so, and only marked files are removed, oldest first,
// past the bounds.
#pragma once

#include <string>
#include <vector>

namespace zebcfg {

// Moves live to the first free kept name beside folder; "" with *error
// when it could not be moved.
std::string keepAside(const std::string& live, const std::string& folder, std::string* error);

// After a salvage into the new store: the kept file aside goes when the
// damaged file was read whole, else it is marked salvaged and marked kept
// files past the bounds are removed. Gives one line per thing done.
std::vector<std::string> settleKept(const std::string& aside, bool readWhole, const std::string& folder);

}  // namespace zebcfg
