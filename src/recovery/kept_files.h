// The bounds on the damaged data files a repair keeps aside beside a
// database folder (kept_file_name.h names them). A file is kept only when
// something in it could not be salvaged; once its readable pairs are in the
// rebuilt store a mark beside it ("<kept name>.salvaged", holding the time
// it was kept) says so, and only files with that mark are ever removed:
// the oldest first, each removal logged, while the folder keeps more than
// kMaxKept of them or they take more than kMaxSharePercent of the free
// space of their file system. The file a repair has just kept is never
// removed by that repair, and a file without the mark (kept by zebcfg, by
// an older release, or by a repair whose salvage failed) never.
#pragma once

#include <cstdint>
#include <string>

namespace zebsdk {
namespace kept {

constexpr unsigned kMaxKept = 3;
constexpr unsigned kMaxSharePercent = 10;

// Marks the kept file at path as salvaged.
bool markSalvaged(const std::string& path, int64_t nowMs);

// Removes marked kept files of folder beyond the bounds, oldest first,
// never justKept. Gives how many it removed.
unsigned prune(const std::string& folder, const std::string& justKept);

}  // namespace kept
}  // namespace zebsdk
