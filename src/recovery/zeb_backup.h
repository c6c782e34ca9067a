// ZEBBackup: the file work of a backup. A new compact copy is written beside
// the current backup file and moved over it only once it is complete, so the
// current backup is always either the previous good copy or the new one. The
// first successful backup of a run (outside the cloud processes) first moves
// the current copy to the previous-backup file, so one copy of an earlier run
// survives there. Callers serialise backups (ZEBMishapMgr's backupMutex_).
#pragma once

#include <string>

namespace zebsdk {

class ZEBBackup {
 public:
  ZEBBackup() = default;
  ZEBBackup(const ZEBBackup&) = delete;
  ZEBBackup& operator=(const ZEBBackup&) = delete;

  // Records the backup time, then writes a new copy of the current manager's
  // database into parent's backup folder. True when the new copy is in place.
  bool dbBackup(const char* parent);
  // Rotates the current backup file of parent to the previous-backup file,
  // once per run (the first call after a successful copy).
  void firstBackup(const char* parent);

  bool firstBackupPending() const { return firstBackupPending_; }

  // The settings key of the last backup time for this process kind.
  static const char* backupTimeKey();

 private:
  // The database's compact copy, made owner-only, at target; false leaves
  // no file there.
  static bool writeCopy(const std::string& target);

  bool firstBackupPending_ = true;
};

}  // namespace zebsdk
