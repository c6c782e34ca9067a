// Rows that write until the disk, a quota or a file size limit refuses:
// large values, acknowledged one by one, and a file that takes the room.
#pragma once

#include <string>

#include "faults/fault_rig.h"

namespace faults {

// The value written under number i (about 4 KiB, so the store grows fast).
std::string bigValue(int i);

struct WriteRun {
  int acknowledged = 0;
  int failedAt = -1;  // the first refused write, -1 when none was
};

// Writes <prefix>_<i> = bigValue(i) for i below count, telling the parent of
// each acknowledged write as "-<i>"; with stopAtFailure it ends at the first
// refusal.
WriteRun writeAcked(Session& s, const char* subDb, const char* prefix, int count, bool stopAtFailure);

// The acknowledged values of writeAcked's lines ("-<i>" stands for bigValue(i)).
Oracle bigValues(const Oracle& acks);

// Expects every acknowledged write of writeAcked's lines in the store as the
// notepad host sees it, and the store whole; adds the row's figures.
void expectAcknowledgedKept(const Oracle& acks);

// Writes path until the file system is full; the file stays.
void fillUp(const std::string& path);

}  // namespace faults
