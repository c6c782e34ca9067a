// The engine's char functions take the UTF-8 path as it is on POSIX.
#include "storage/engine_path.h"
#include "storage/engine_path_platform.h"

namespace zebsdk {

int engineOpenAtPath(MDBX_env* env, const char* path, MDBX_env_flags_t flags, mdbx_mode_t mode) {
  return mdbx_env_open(env, path, flags, mode);
}

int engineEnvCopy(MDBX_env* env, const char* target, MDBX_copy_flags_t flags) {
  return mdbx_env_copy(env, target, flags);
}

void engineApplyLockFileMode(uint32_t /*mode*/) {
  // POSIX files carry no hidden or temporary attributes and the engine
  // initialises its lock region the same way in both modes.
}

}  // namespace zebsdk
