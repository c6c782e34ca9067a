// The commit signal: after a commit returns, one write to "<folder>.notify",
// beside the database folder (never inside it: deleting a folder expects it
// empty). Watchers in any process wait for that write instead of polling.
#pragma once

#include <string>

namespace zebutil {

// "<folder>.notify" for the database folder (trailing separators dropped).
std::string changeSignalPath(const char* folder);

// Writes one byte at the start of changeSignalPath(folder), creating the file
// (owner-only) when it is missing. Never follows a link at that name, and
// writes nothing into anything that is not a regular file of this user
// (SafeFile::openOwn refuses it: a planted link, directory or pipe leaves
// watchers on their polls). False when nothing was written; the commit
// stands either way.
bool signalChange(const char* folder);

}  // namespace zebutil
