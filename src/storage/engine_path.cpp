#include "storage/engine_path.h"

#include <atomic>

#include "env/zeb_env.h"
#include "storage/engine_path_platform.h"
#include "util/zebutil.h"

namespace zebsdk {

namespace {

// Wine lacks the section and file-sharing calls the engine's shared mode
// needs, and the engine refuses that mode there; its exclusive mode works.
// The store is then this process's alone: a second process opening it fails
// as if the store were damaged, so the change is said once in the log.
MDBX_env_flags_t withPlatformFlags(MDBX_env_flags_t flags) {
  if (!zebutil::runningUnderWine()) return flags;
  static std::atomic<bool> said{false};
  if (!said.exchange(true)) {
    ZEBEnv::logInfo("engineEnvOpen", __LINE__, "running under Wine: databases open in exclusive mode");
  }
  return flags | MDBX_EXCLUSIVE;
}

}  // namespace

int engineEnvOpen(MDBX_env* env, const char* path, MDBX_env_flags_t flags, mdbx_mode_t mode) {
  return engineOpenAtPath(env, path, withPlatformFlags(flags), mode);
}

int engineSetUpperSize(MDBX_env* env, intptr_t upper) {
  // Wine has no call that extends a mapped section, and the engine's unmap
  // and map again fails there: a data file that starts smaller than its
  // upper size could never take a page beyond its first size. The lower
  // size is the upper one too: with the engine's own lower size (16 pages)
  // the open shrinks the geometry back to it (the map itself stays, as
  // Wine cannot shrink it either), and the first commit past those 64 KiB
  // asks for a growth that fails and panics the store. So the compacting
  // copy of such a store has its upper size too.
  const intptr_t now = zebutil::runningUnderWine() ? upper : -1;
  return mdbx_env_set_geometry(env, now, now, upper, -1, -1, -1);
}

int engineSetGeometry(MDBX_env* env, intptr_t lower, intptr_t upper, intptr_t grow, intptr_t shrink,
                      intptr_t pageSize) {
  const intptr_t now = zebutil::runningUnderWine() ? upper : -1;
  return mdbx_env_set_geometry(env, lower, now, upper, grow, shrink, pageSize);
}

bool engineMapCanGrow() {
  return !zebutil::runningUnderWine();
}

}  // namespace zebsdk
