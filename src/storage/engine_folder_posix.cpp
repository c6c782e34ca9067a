#include <cerrno>

#include "mdbx.h"
#include "storage/engine_folder.h"
#include "util/zebutil.h"

namespace zebutil {

bool cleanupDb(const char* folder) {
  if (!isDirExist(folder)) return false;
  // Ensure-unused: POSIX would let us unlink files another process still has
  // mapped; the engine's exclusive lock probe refuses (nothing deleted) then.
  int rc = mdbx_env_delete(folder, MDBX_ENV_ENSURE_UNUSED);
  // MDBX_RESULT_TRUE: nothing of the database was there (the folder vanished
  // meanwhile); its files are gone all the same.
  return rc == MDBX_SUCCESS || rc == MDBX_RESULT_TRUE || rc == ENOTEMPTY || rc == EEXIST;
}

}  // namespace zebutil
