// The engine's two files in a database folder, named once. Source-only
// constants, so zebcfg and the checking helper compile the same names as
// the library without linking anything of it.
#pragma once

namespace zebsdk {

// The data file: every table and pair of a store.
inline constexpr const char* kEngineDataFile = "mdbx.dat";
// The engine's reader table and writer lock; another process holding it
// open (or locked) means the store is in use.
inline constexpr const char* kEngineLockFile = "mdbx.lck";

}  // namespace zebsdk
