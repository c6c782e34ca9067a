// ZEBRestore: rebuilds a failing database from a backup copy in place
// (performRestore) or moves it to another live database folder (switchDb).
// Both draw on candidate lists built from the fixed folder layout, skip every
// folder already found bad, and run at most once per process. Runs only on
// the initializing thread (inside the opening sequence); takes no lock.
#pragma once

#include <string>
#include <vector>

#include "storage/kmd_write_result.h"

namespace zebsdk {

class KDataBase;

class ZEBRestore {
 public:
  ZEBRestore() = default;
  ZEBRestore(const ZEBRestore&) = delete;
  ZEBRestore& operator=(const ZEBRestore&) = delete;

  // Remembers a folder that failed (normalized, once); null does nothing.
  void addTriedPath(const char* path);
  // Not tried yet, and the folder holds a non-empty data file.
  bool isCandidate(const char* path) const;
  // Appends path unchanged when it is a candidate not yet in list.
  void addCandidate(const char* path, std::vector<std::string>* list) const;

  // Backup folders to copy from, the folder in use first.
  std::vector<std::string> restoreCandidates() const;
  // Live database folders to open in place.
  std::vector<std::string> switchCandidates() const;

  // Keeps the failing data file aside (a data file that cannot be kept aside
  // is never deleted: nothing is restored then), deletes the database's
  // files, then
  // copies the first backup that reopens and passes a test write. Backups
  // are never deleted: one that fails is only remembered as tried.
  bool performRestore(KDataBase* db);
  // Opens the first other live folder that passes a test write, each under
  // that folder's recovery lock held shared for the open.
  bool switchDb(KDataBase* db);

  const std::vector<std::string>& triedPaths() const { return triedPaths_; }
  bool restorePerformed() const { return restorePerformed_; }
  bool switchPerformed() const { return switchPerformed_; }
  // performRestore found no backup to copy and reopened the folder empty.
  bool startedEmpty() const { return startedEmpty_; }

  // Where performRestore keeps the data file it took out of folder: a file
  // beside the folder, outside every database and backup folder.
  static std::string keptAsidePath(const char* folder);
  // The folder exists and holds the engine's data file or lock file.
  static bool hasDatabaseFiles(const char* folder);
  // Moves folder's data file to keptAsidePath, or when that name is taken to
  // the next free name of the same rule (kept_file_name.h), never replacing
  // anything. Gives where it went, "" when nothing was moved.
  static std::string keepDataFileAside(const char* folder);
  // Moves a file kept aside back into folder when its data file is still
  // missing; an empty aside does nothing.
  static void putBack(const std::string& aside, const char* folder);

 private:
  // The first restore candidate that passes its check ("" when none); the
  // damaged ones are remembered as tried.
  std::string firstWholeBackup();
  // After a salvage: the damaged file kept aside is removed when every pair
  // it held was salvaged, else it stays (and is logged).
  static void settleKept(const std::string& aside, bool allSalvaged, const std::string& folder);
  // The database's own files are gone (or were never there).
  static bool clearDatabase(KDataBase* db);

  std::vector<std::string> triedPaths_;
  bool restorePerformed_ = false;
  bool switchPerformed_ = false;
  bool startedEmpty_ = false;
};

// The test write of the current manager on db, made to really write: the
// stored stamp is aged first (a copied or switched-to file carries one from
// its past, which would spare the write), then checkDbWritable runs. Fails
// without a handler, manager or environment, or when db refuses the write,
// naming the step.
StepResult freshWriteCheck(KDataBase* db);

}  // namespace zebsdk
