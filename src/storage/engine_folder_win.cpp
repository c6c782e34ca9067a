#include <windows.h>

#include <string>

#include "mdbx.h"
#include "storage/engine_folder.h"
#include "util/wide_path.h"
#include "util/zebutil.h"
#include "util/zebutil_win.h"

namespace zebutil {

SysResult cleanupDb(const char* folder) {
  constexpr const char* kCall = "mdbx_env_delete";
  if (!isDirExist(folder)) return SysResult::refused(kCall, folder ? folder : "", "is not a folder");
    // The plain mode: Windows itself refuses to delete a file another process
    // has open or mapped, so nothing of a database in use is removed.
#if MDBX_VERSION_MAJOR > 0 || MDBX_VERSION_MINOR >= 12
  WidePath wide(folder);
  if (!wide) return SysResult::refused(kCall, folder, "is not valid UTF-8");
  const int rc = mdbx_env_deleteW(wide.get(), MDBX_ENV_JUST_DELETE);
#else
  std::string narrow;
  if (!engineNarrowPath(folder, &narrow)) return SysResult::refused(kCall, folder, "has no engine path");
  const int rc = mdbx_env_delete(narrow.c_str(), MDBX_ENV_JUST_DELETE);
#endif
  // ERROR_DIR_NOT_EMPTY: the data and lock files are gone, the folder keeps
  // other entries and stays. MDBX_RESULT_TRUE: there was nothing to delete.
  if (rc == MDBX_SUCCESS || rc == MDBX_RESULT_TRUE || rc == ERROR_DIR_NOT_EMPTY) return SysResult();
  // The engine's own codes are negative and have its words, not the system's.
  if (rc < 0) return SysResult::refused(kCall, folder, mdbx_strerror(rc));
  return SysResult::failed(kCall, folder, rc);
}

}  // namespace zebutil
