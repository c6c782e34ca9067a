/*
 * Judges whether a database folder is in use by probing its engine files.
 */
#include "storage/engine_folder.h"

#include "storage/engine_files.h"
#include "util/file_in_use.h"

namespace zebutil {

bool isDbInUse(const char* folder) {
  if (folder == nullptr || *folder == '\0') return false;
  // A lock file found in use spares the data file's probe.
  return isFileInUse(folder, zebsdk::kEngineLockFile) || isFileInUse(folder, zebsdk::kEngineDataFile);
}

}  // namespace zebutil
