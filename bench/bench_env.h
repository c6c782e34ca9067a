// The benchmark's private profile: a fresh folder on a disk file system that
// holds every store of the run and stands in for the user's home, so that
// the SDK's base folders, its temporary backups and its process marker all
// live inside it. Also reads the process's anonymous resident memory.
#pragma once

#include <cstdint>
#include <string>

namespace bench {

struct RunFolder {
  std::string root;       // <base>/zebsdk-bench-XXXXXX
  std::string fsName;     // the file system's kind, as statfs names it
  bool inMemory = false;  // tmpfs or ramfs: durable writes would be free
};

// Creates the run folder under base and points HOME, XDG_CONFIG_HOME, TMPDIR
// and XDG_RUNTIME_DIR at folders inside it. Must run before the SDK's first
// use: its base folders are computed once per process. False (with why)
// when the folder cannot be made.
bool makeRunFolder(const std::string& base, RunFolder* out, std::string* why);

// The kind of file system that holds path ("ext2/ext3/ext4", "xfs",
// "tmpfs", ... or the magic number in hex).
std::string fileSystemName(const std::string& path, bool* inMemory);

void removeTree(const std::string& path);

// RssAnon of /proc/self/status in KiB; -1 when unreadable.
int64_t rssAnonKib();

}  // namespace bench
