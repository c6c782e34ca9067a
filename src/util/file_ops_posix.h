// File helpers shared by the POSIX files of the platform layer. Every call
// that can fail for a test's sake goes through the system-call table
// (util/syscalls_posix.h).
#pragma once

#include <sys/types.h>

#include <string>

#include "util/sys_result.h"

namespace zebutil {

// open with O_CLOEXEC added, retried on EINTR; -1 on failure (errno set).
int openRetrying(const char* path, int flags, mode_t mode = 0);
// Opens path with O_RDONLY | flags, flushes it to disk and closes it; the
// step that failed otherwise.
SysResult syncPath(const char* path, int flags);
// The folder holding path ("." for a bare name, "/" for the root's entries).
std::string parentOf(const std::string& path);
// path without trailing '/' (a lone "/" stays).
std::string withoutTrailingSeparators(std::string path);
// Gives the file or folder at from the name to without ever replacing an
// entry there: renameat2(RENAME_NOREPLACE), or where the file system cannot
// rename without replacing, a hard link made only where to is free (files
// only; *linked is then set and from still names the file too, for the
// caller to remove). Fails when to exists or nothing could be done; from is
// then as it was.
SysResult renameNoReplace(const char* from, const char* to, bool* linked);

}  // namespace zebutil
