// Windows-only additions to zebutil for the storage layer's engine seam
// (src/storage/engine_path.cpp). Declared only in Windows builds: POSIX files
// carry no such attributes and the engine takes UTF-8 paths there as they
// are. Like the rest of zebutil these never log and never throw for a failed
// file operation.
#pragma once

#if defined(_WIN32)

#include <cstdint>
#include <string>

namespace zebutil {

// Brings the attribute bits of path selected by mask to their values in
// wanted; every other bit stays. The compressed bit is a property of the
// file's data, not an attribute, and is changed through the file system's
// compression control. True when the file exists (not a directory) and the
// system accepted every change asked of it; a file system may still drop
// bits it does not keep (FAT has no temporary bit, for example).
bool alignFileAttributes(const char* path, uint32_t wanted, uint32_t mask);

// A path the engine's narrow-character functions understand: engines without
// the UTF-16 entry points widen a char path with the C runtime's locale, which
// turns UTF-8 beyond ASCII into other characters. ASCII paths are used as
// they are; any other path is replaced by the system's short (8.3) form of
// its longest existing prefix when that form is ASCII, the rest of the path
// appended (it must then be ASCII too). False when no such form exists
// (short names disabled on the volume, for example): such a path must not be
// used with the narrow functions.
bool engineNarrowPath(const char* path, std::string* out);

}  // namespace zebutil

#endif  // defined(_WIN32)
