// ZEBBackup: the file work of a backup. A new compact copy is written beside
// the current backup file, verified (opened, every table read to the end)
// and only then moved over it, so the current backup is always either the
// previous good copy or the new one. The first successful backup of a run
// (outside the cloud processes) first moves the current copy, once it too
// has been verified, to the previous-backup file, so one copy of an earlier
// run survives there.
//
// Nothing is ever replaced in a folder another process uses: the backup
// holds the folder's recovery lock exclusively (waiting only briefly) and
// proves the engine's files there unused first. A backup that cannot be
// taken now is skipped with one log line, its time stamp unchanged, and is
// tried again on a later cycle. Callers serialise backups (ZEBMishapMgr's
// backupMutex_).
#pragma once

#include <string>

namespace zebsdk {

class ZEBBackup {
 public:
  ZEBBackup() = default;
  ZEBBackup(const ZEBBackup&) = delete;
  ZEBBackup& operator=(const ZEBBackup&) = delete;

  // Writes a new verified copy of the current manager's database into
  // parent's backup folder, recording the backup time once the copy is
  // under way. True when the new copy is in place.
  bool dbBackup(const char* parent);
  // Rotates the current backup file of parent to the previous-backup file,
  // once per run (the first call after a successful copy). The caller holds
  // parent's backup folder lock.
  void firstBackup(const char* parent);

  bool firstBackupPending() const { return firstBackupPending_; }
  // The last dbBackup was skipped (its target in use, a folder missing)
  // rather than tried: it counts as not done.
  bool lastSkipped() const { return lastSkipped_; }
  // The store of this run was created empty: its copies never push the
  // previous run's copy out of "bak~".
  void setStoreCreatedEmpty(bool empty) { storeCreatedEmpty_ = empty; }

  // The settings key of the last backup time for this process kind.
  static const char* backupTimeKey();

 private:
  bool firstBackupPending_ = true;
  bool storeCreatedEmpty_ = false;
  bool lastSkipped_ = false;
};

}  // namespace zebsdk
