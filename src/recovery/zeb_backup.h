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

#include <cstdint>
#include <string>

namespace zebsdk {

class ZEBBackup {
 public:
  ZEBBackup() = default;
  ZEBBackup(const ZEBBackup&) = delete;
  ZEBBackup& operator=(const ZEBBackup&) = delete;

  // Writes a new verified copy of the current manager's database into
  // parent's backup folder, keeping the time the copy got under way for
  // takeStartedMs. True when the new copy is in place. It never calls the
  // host's settings: the caller records the time after letting go of its
  // locks, so a slow or re-entrant settings callback holds up no backup,
  // restore or open of the folder.
  bool dbBackup(const char* parent);
  // The time (ms) the last dbBackup's copy got under way, 0 when none did
  // since the last call; clears it.
  int64_t takeStartedMs() {
    const int64_t started = startedMs_;
    startedMs_ = 0;
    return started;
  }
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
  int64_t startedMs_ = 0;
};

}  // namespace zebsdk
