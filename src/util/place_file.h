// Putting a finished file under its final name without replacing anyone's.
#pragma once

#include "util/sys_result.h"

namespace zebutil {

// Moves from to to (a file in the same folder) durably, never replacing an
// existing to: from is flushed first, the folder after the move. Fails when
// to exists or the flush or the move fails (nothing changed then); a folder
// that cannot be flushed after the move does not undo it.
SysResult placeFile(const char* from, const char* to);

}  // namespace zebutil
