// The engine's three meta pages, read with plain reads (never through a map)
// and judged by their own fields. The engine opens a file whose newest meta
// page holds random bytes from an older one without a word, and its own
// check passes such a file: the commits since are silently gone. A meta
// page whose update a crash cut short is no damage (the engine goes back to
// the commit before, which is the last one it acknowledged).
#pragma once

#include <cstdint>
#include <string>

namespace zebcheck {

struct MetaVerdict {
  bool whole = false;
  std::string problem;  // why not, when not whole
  uint32_t pageSize = 0;
  uint64_t newestTxnid = 0;
};

// Judges the meta pages of the engine's data file at path.
MetaVerdict checkMetaPages(const std::string& dataFile);

}  // namespace zebcheck
