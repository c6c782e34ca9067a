// The library's side of the bounds on the damaged data files a repair keeps
// aside beside a database folder (kept_file_name.h names them, kept_rule.h
// decides which go). A file is kept only when something in it could not be
// salvaged; only files marked salvaged are ever removed, each removal
// logged, and a file without the mark (kept by an older release, or by a
// repair whose salvage failed, or one a restore replaced whole) never.
#pragma once

#include <cstdint>
#include <string>

#include "recovery/kept_rule.h"

namespace zebsdk {
namespace kept {

// Marks the kept file at path as salvaged.
bool markSalvaged(const std::string& path, int64_t nowMs);

// Removes marked kept files of folder beyond the bounds, oldest first,
// never justKept. Gives how many it removed.
unsigned prune(const std::string& folder, const std::string& justKept);

}  // namespace kept
}  // namespace zebsdk
