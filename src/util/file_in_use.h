// Whether another holder has a file open or locked: what a recovery asks
// before it moves, deletes or copies files other processes may be using, and
// what an opener asks before the engine's open would wait without a bound.
#pragma once

namespace zebutil {

// True when a process (this one included, through another handle) has the
// file name in folder open: on POSIX a lock held on any of its bytes, on
// Windows any handle to it. False when the file does not exist. A file that
// exists but cannot be probed counts as in use.
bool isFileInUse(const char* folder, const char* name);

// True when a process (this one included, through another handle) holds the
// engine's lock file (lockFile, a name in folder) exclusively: an open in
// the engine's set-up step, or one in its exclusive mode. The engine's own
// open waits without a bound for that holder, so an opener asks first. False
// when the lock file is missing, cannot be asked, or on a platform whose
// engine does not wait.
bool isEngineLockHeldExclusively(const char* folder, const char* lockFile);

}  // namespace zebutil
