// Compact, verified copies of a database for backups. The copy reads the
// source under one read transaction (it never takes the writer lock, so a
// writer of another process, even a stopped one, cannot hold it up) and
// writes only live pairs, table by table in key order, into a fresh
// environment in one write transaction. Write errors (full disk, file size
// limit) come back as results on the calling thread with their reason.
#pragma once

#include <cstdint>
#include <string>

#include <mdbx.h>

namespace zebsdk {

// Writes every table readable through readTxn into a new data file at
// target (the engine's single-file form; target must not exist). Counts the
// pairs copied into *pairs. False with the reason in *why; no file is left
// at target then. The copy's last meta page may still sit in the page
// cache: flush the file (replaceFile does) before relying on it.
[[nodiscard]] bool writeCompactCopy(MDBX_txn* readTxn, const char* target, uint64_t* pairs, std::string* why);

// Opens the data file read-only and reads every table to the end; the
// pairs read go to *pairs. False with the reason in *why. Removes the lock
// file the open leaves beside it when it made one.
[[nodiscard]] bool verifyDataFile(const char* file, uint64_t* pairs, std::string* why);

// The lock file the engine keeps beside a data file opened in its
// single-file form.
std::string singleFileLockPath(const char* file);

}  // namespace zebsdk
