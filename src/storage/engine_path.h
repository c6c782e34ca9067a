// The engine calls that take a path, and the lock-file mode hook. On POSIX
// the engine's char functions take the UTF-8 path as it is; on Windows the
// UTF-16 forms are used where the engine's version has them. Keeping them
// here leaves the rest of the storage code free of platform conditions.
#pragma once

#include <cstdint>

#include <mdbx.h>

namespace zebsdk {

// mdbx_env_open(W) of the directory path (UTF-8) with flags and mode.
int engineEnvOpen(MDBX_env* env, const char* path, MDBX_env_flags_t flags, mdbx_mode_t mode);

// mdbx_env_set_geometry with the upper size alone (every other part the
// engine's default). Under Wine the engine cannot grow a mapping, so there
// the data file gets its upper size at once and keeps it (lower, current
// and upper size are one).
int engineSetUpperSize(MDBX_env* env, intptr_t upper);

// mdbx_env_set_geometry with the size chosen by the engine (its lower size
// at first) and the given limits; under Wine, as above, the data file gets
// its upper size at once.
int engineSetGeometry(MDBX_env* env, intptr_t lower, intptr_t upper, intptr_t grow, intptr_t shrink,
                      intptr_t pageSize);

// False where an open environment's map can never grow (Wine): a growth
// there only fails, so it is not tried.
bool engineMapCanGrow();

// mdbx_env_copy(W) of the open environment into a new file at target.
int engineEnvCopy(MDBX_env* env, const char* target, MDBX_copy_flags_t flags);

// Hands the process-wide lock-file mode to the engine before an open. POSIX
// lock files have no hidden or temporary attributes, so there it has no
// effect; the Windows build brings the lock file's attributes in line here.
void engineApplyLockFileMode(uint32_t mode);

}  // namespace zebsdk
