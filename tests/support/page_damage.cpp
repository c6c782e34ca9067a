/*
 * Builds recognisable values and overwrites the 4096-byte file pages in which their pattern turns
 * up.
 */
#include "support/page_damage.h"

#include <fstream>

namespace zebtest {

// With i 7, pattern "ab" and length 5, the value grows from "7:" to "7:abab", 6 bytes.
std::string patternedValue(int i, const std::string& pattern, size_t length) {
  std::string v = std::to_string(i) + ":";
  while (v.size() < length) v += pattern;
  return v;
}

int damagePagesHolding(const std::string& file, const std::string& pattern, char fill) {
  constexpr std::streamoff kPage = 4096;
  std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
  std::string page(kPage, '\0');
  const std::string garbage(kPage, fill);
  int damaged = 0;
  for (std::streamoff off = 0;; off += kPage) {
    f.seekg(off);
    // A short read at the end of the file stops the scan.
    if (!f.read(&page[0], kPage)) break;
    if (page.find(pattern) == std::string::npos) continue;
    f.seekp(off);
    f.write(garbage.data(), kPage);
    ++damaged;
  }
  return damaged;
}

}  // namespace zebtest
