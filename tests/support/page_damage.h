// Damage in the data pages of one sub-database, where the engine's open and
// catalogue do not look: values carry a pattern nothing else holds, and the
// 4 KiB pages that hold it are overwritten.
#pragma once

#include <cstddef>
#include <string>

namespace zebtest {

// A value of at least length bytes: i, then pattern repeated.
std::string patternedValue(int i, const std::string& pattern, size_t length = 1500);

// Overwrites every page of file that holds pattern with fill bytes; gives the
// number of pages overwritten.
int damagePagesHolding(const std::string& file, const std::string& pattern, char fill = '\x5a');

}  // namespace zebtest
