// The engine's files of one database folder taken as a whole: whether a
// process has them open, and deleting them. The names are the engine's
// (storage/engine_files.h); the probes and file operations are the platform
// layer's.
#pragma once

#include "util/sys_result.h"

namespace zebutil {

// True when a process (this one included, through another handle) has the
// engine's files in folder open: a lock held on the lock file or the data
// file. False when neither file exists. A file that exists but cannot be
// probed counts as in use.
bool isDbInUse(const char* folder);

// Deletes the engine's files of the database in folder (data file, lock
// file, then the folder when it is empty). Succeeds when they are gone: also
// when the folder keeps other entries (it stays then) and when the folder
// held no database files at all. Fails for null, for a path that is not an
// existing folder, and for files another process (or another environment
// handle of this process) has open: the engine's ensure-unused mode on
// POSIX, the system's refusal on Windows; nothing is deleted then. A
// failure of the engine's delete carries its code.
// (engine_folder_posix.cpp, engine_folder_win.cpp)
SysResult cleanupDb(const char* folder);

}  // namespace zebutil
