// A Windows test program whose private profile folder is named with
// Cyrillic and CJK letters: a source of it writes, at namespace scope,
//   static const bool kWide = zebtest::requestWideProfile();
// which runs before main() isolates the process.
#pragma once

namespace zebtest {
bool requestWideProfile();
}  // namespace zebtest
