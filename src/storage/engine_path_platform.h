// The per-platform half of the engine calls that take a path
// (engine_path_posix.cpp, engine_path_win.cpp, one of them per build).
#pragma once

#include <mdbx.h>

namespace zebsdk {

// mdbx_env_open(W) of the directory path (UTF-8) with flags exactly as
// given; on Windows the lock file's attributes then follow the mode last
// handed to engineApplyLockFileMode.
int engineOpenAtPath(MDBX_env* env, const char* path, MDBX_env_flags_t flags, mdbx_mode_t mode);

}  // namespace zebsdk
