// Putting the data file of one database folder into another: the copy step
// of a restore, which the database object (KMdDb::restoreDb) and the mishap
// manager's reset both take.
#pragma once

#include "storage/kmd_write_result.h"

namespace zebutil {

// Copies the data file of database folder from into database folder to. The
// copy lands beside its final name first and is moved into place (never over
// an existing file), so a failed or interrupted copy never leaves a truncated
// data file that the next open would take for a database. Fails for null or
// empty folders, for two spellings of one folder, for a source another
// process has open, and when no copy was placed; the reason names the step
// and, for a file operation, its call, path and code (NoSpace when the copy
// met a full disk).
zebsdk::StepResult restoreDb(const char* from, const char* to);

}  // namespace zebutil
