// Whether another holder has a file open: what a recovery asks before it
// moves, deletes or copies files other processes may be using.
#pragma once

namespace zebutil {

// True when a process (this one included, through another handle) has the
// file name in folder open: on POSIX a lock held on any of its bytes, on
// Windows any handle to it. False when the file does not exist. A file that
// exists but cannot be probed counts as in use.
bool isFileInUse(const char* folder, const char* name);

}  // namespace zebutil
