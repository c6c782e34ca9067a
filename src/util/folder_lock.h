// The cross-process lock of one database folder, and the suffix that keeps
// names made in shared folders private.
//
// A recovery of a folder (move aside, clean, copy in, reset, switch) holds
// the folder's lock exclusively; every open of the folder holds it shared
// for the open only, so nobody opens or creates a data file while its
// recovery runs. The lock is a file "<folder without its trailing
// separator>.recovery.lock" beside the folder (mode 0600, never followed
// through a link, refused unless owned by the user). On POSIX the lock is an
// open-file-description lock on byte 0, which the kernel drops when its
// holder dies; on Windows a LockFileEx range lock on byte 0. The file is
// never unlinked (a new file of that name would split the holders).
#pragma once

#include <cstdint>
#include <string>

#include "util/layout_rules.h"

namespace zebutil {

class FolderLock {
 public:
  enum class Mode { Shared, Exclusive };
  enum class Result {
    Held,        // the lock is ours
    TimedOut,    // another process held it past the wait
    Unavailable  // the lock file cannot be used (no folder beside, not ours, ...)
  };

  // The open lock: held exclusively around the engine's open of a folder
  // (inside the recovery lock's hold), so that one process at a time goes
  // through the engine's start-up handshake on the folder's lock file.
  static constexpr const char* kOpenSuffix = zebsdk::layout::kOpenLockSuffix;

  // The recovery lock of folder, or with suffix another lock file beside it.
  explicit FolderLock(const char* folder, const char* suffix = nullptr);
  ~FolderLock();
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

  // Takes the lock in mode, trying for up to waitMs (0: one try). A lock
  // already held is released first (a change of mode is not atomic).
  Result lock(Mode mode, int64_t waitMs);
  // As lock, on whichever of slots locks of the same file comes free first
  // (slot n is byte n; lock uses slot 0). A lock whose holder was stopped
  // (SIGSTOP, a debugger) stays held: a second slot lets the others go on
  // one at a time past a holder that never lets go.
  Result lockAnySlot(Mode mode, int64_t waitMs, int slots);
  void unlock();
  bool held() const { return held_; }
  Mode mode() const { return mode_; }
  const std::string& path() const { return path_; }

  // "<folder without its trailing separator>.recovery.lock" (or suffix);
  // "" for an empty folder.
  static std::string lockPathFor(const char* folder, const char* suffix = nullptr);

 private:
  // One try at the lock (platform file): taken, held by another, or failed.
  enum class Try { Taken, HeldElsewhere, Failed };
  bool openFile();
  Try tryOnce(Mode mode, int slot);

  std::string path_;
  intptr_t handle_ = -1;
  bool held_ = false;
  Mode mode_ = Mode::Shared;
  int slot_ = 0;  // the byte held while held_
  bool unusable_ = false;
};

// "-<user id>" when folder may be written by other users (world-writable,
// like /tmp), so that a name made with it there cannot be taken first by
// someone else; "" otherwise (and always on Windows, whose temporary folder
// is per user).
std::string sharedFolderNameSuffix(const char* folder);

}  // namespace zebutil
