// The locks that say who else is using a database folder:
// - the recovery lock, `<folder>.recovery.lock` beside the folder (named by
//   util/layout_rules.h, as the SDK names it), the one the SDK takes:
//   exclusive for a recovery of the folder (zebcfg restore, salvage), shared
//   by every process while it opens the folder. The SDK locks one byte of
//   the file (byte 0, or a further slot past a stopped holder) with an
//   open-file-description lock; zebcfg locks the whole file with the same
//   kind of lock, which conflicts with every byte the SDK may hold;
// - the engine's own locks on its lock file and data file, held by every
//   process that has the store open, for as long as it has it open (a
//   stopped process included; the kernel drops them when a holder dies).
#pragma once

#include <string>

#include "file_util.h"

namespace zebcfg {

class RecoveryLock {
 public:
  enum class Mode { Shared, Exclusive };
  // Tries for at most waitMs. A lock file that is not a plain file of this
  // user (a link, another owner) is refused, never followed.
  RecoveryLock(const std::string& folder, Mode mode, int waitMs);
  ~RecoveryLock();
  RecoveryLock(const RecoveryLock&) = delete;
  RecoveryLock& operator=(const RecoveryLock&) = delete;

  bool held() const { return fd_.ok(); }
  // Another process held it for the whole wait.
  bool busy() const { return busy_; }
  const std::string& path() const { return path_; }
  const std::string& error() const { return error_; }

  static std::string pathFor(const std::string& folder);

 private:
  Fd fd_;  // closing the descriptor releases its lock
  bool busy_ = false;
  std::string path_;
  std::string error_;
};

// Whether any process holds a lock on the engine's lock file or data file in
// folder; how tells which file and, where the kernel knows it, which process.
bool engineFilesInUse(const std::string& folder, std::string* how);

// Holds an exclusive lock on the engine's lock file for its life, so that no
// process can open the store meanwhile; false when another holds a lock.
class EngineFilesLock {
 public:
  explicit EngineFilesLock(const std::string& folder);
  ~EngineFilesLock();
  EngineFilesLock(const EngineFilesLock&) = delete;
  EngineFilesLock& operator=(const EngineFilesLock&) = delete;
  bool held() const { return ok_; }
  const std::string& how() const { return how_; }

 private:
  Fd fds_[2];
  bool ok_ = false;
  std::string how_;
};

}  // namespace zebcfg
