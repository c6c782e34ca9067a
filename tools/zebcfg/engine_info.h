// Facts about the storage engine inside the loaded SDK: its version record
// (exported as mdbx_version) and names for its result codes.
#pragma once

#include <cstdint>
#include <string>

namespace zebcfg {

// Result codes of the engine that zebcfg tells apart.
constexpr int32_t kEngineNotFound = -30798;
constexpr int32_t kEngineBusy = -30778;
constexpr int32_t kEngineIncompatible = -30784;

// "libmdbx 0.11.3.0 (v0.11.3-0-g...)", or a note that the record is missing.
std::string engineVersionText();
// "-30798 (MDBX_NOTFOUND: no such key or sub-database)", "0 (none)", "11 (Resource ...)".
std::string engineCodeText(int32_t code);

}  // namespace zebcfg
