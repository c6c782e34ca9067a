#include <cerrno>

#include "mdbx.h"
#include "storage/engine_folder.h"
#include "util/zebutil.h"

namespace zebutil {

SysResult cleanupDb(const char* folder) {
  if (!isDirExist(folder))
    return SysResult::refused("mdbx_env_delete", folder ? folder : "", "is not a folder");
  // Ensure-unused: POSIX would let us unlink files another process still has
  // mapped; the engine's exclusive lock probe refuses (nothing deleted) then.
  int rc = mdbx_env_delete(folder, MDBX_ENV_ENSURE_UNUSED);
  // MDBX_RESULT_TRUE: nothing of the database was there (the folder vanished
  // meanwhile); its files are gone all the same.
  if (rc == MDBX_SUCCESS || rc == MDBX_RESULT_TRUE || rc == ENOTEMPTY || rc == EEXIST) return SysResult();
  // The engine's own codes are negative and have its words, not the system's.
  if (rc < 0) return SysResult::refused("mdbx_env_delete", folder, mdbx_strerror(rc));
  return SysResult::failed("mdbx_env_delete", folder, rc);
}

}  // namespace zebutil
