// Compact, verified copies of a database for backups. The copy is the
// engine's compacting copy of the newest snapshot, taken under one read
// transaction (it never takes the writer lock, so a writer of another
// process, even a stopped one, cannot hold it up): only live pages, in tree
// order, renumbered. It goes through a pipe that a thread of the SDK drains
// into the new file, so a write that fails (full disk, file size limit)
// never leaves the engine waiting; the failure comes back as a result on
// the calling thread with its reason.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include <mdbx.h>

namespace zebsdk {

// Writes the compacting copy of source into a new data file at target (the
// engine's single-file form; target must not exist), then reads it back
// with verifyDataFile while the copy is flushed to the disk. The copy runs
// on a thread of its own; one that hands on no byte for the stall limit
// most likely met a damaged page and then can never end (the engine's walk
// waits for a writer thread that has left): it is given up on, *stuck is
// set, and its thread keeps a read transaction of source for good, so
// source must never be closed after that (its handle is left to the
// process's end). Every table of source is then read to tell damage from a
// walk merely slow. The pairs read back go to *pairs. False with the reason
// in *why and the engine's answer in *engineRc (a corruption code when the
// walk or, for a copy given up on, that read met damage; MDBX_SUCCESS when
// the copy failed on the file's side or in its read-back); no file is left
// at target then (on Windows a copy given up on keeps its file open, and
// so there). Flush the file again (replaceFile does) before relying on it.
[[nodiscard]] bool writeVerifiedCopy(MDBX_env* source, const char* target, uint64_t* pairs, int* engineRc,
                                     bool* stuck, std::string* why);

// The stall limit above (30 s unless set; tests shorten it).
void setCopyStallLimit(std::chrono::milliseconds limit);

// Opens the data file read-only and reads every table to the end; the
// pairs read go to *pairs. False with the reason in *why, also when a
// table's pairs read differ from the count its own record holds (a copy
// that lost part of a tree). Removes the lock file the open leaves beside
// it when it made one.
[[nodiscard]] bool verifyDataFile(const char* file, uint64_t* pairs, std::string* why);

// The lock file the engine keeps beside a data file opened in its
// single-file form.
std::string singleFileLockPath(const char* file);

}  // namespace zebsdk
