// Putting a finished file under its final name without replacing anyone's.
#pragma once

namespace zebutil {

// Moves from to to (a file in the same folder) durably, never replacing an
// existing to: from is flushed first, the folder after the move. False
// when to exists or the move fails (nothing changed then).
bool placeFile(const char* from, const char* to);

}  // namespace zebutil
