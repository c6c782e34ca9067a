// KMDdbWriteTxn: a write transaction of the host's own pacing on one
// sub-database, over one KMdReadWriteTxn. Puts and clears reach it through
// the database (setValueByWriteTxn, clearByWriteTxn). Used by one thread
// from begin to release; released without commit or abort, it commits.
//
// The database keeps a set of its live handles: closing it ends the open
// transaction of a handle that belongs to the closing thread before the
// environment goes. A handle also keeps a mark of the database's generation
// (kmd_db_generation.h) from when it was made. Closing, reopening or
// destroying the database moves the generation on (and destroys the
// environment the handle's transaction lived in), so a handle used
// afterwards answers false (begin: status 1) and lets go of its dead
// transaction without touching the engine.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include <zebsdk/host_types.h>

#include "storage/kmd_db_generation.h"
#include "storage/kmd_write_result.h"

namespace zebsdk {

class KMdDb;
class KMdEnv;
class KMdDbSubDatabase;
class KMdReadWriteTxn;

class KMDdbWriteTxn final : public IWriteTxn {
 public:
  static constexpr uint32_t kReady = 0;
  static constexpr uint32_t kNoDatabase = 1;
  static constexpr uint32_t kNullName = 2;
  static constexpr uint32_t kNoSubDatabase = 3;
  static constexpr uint32_t kOpenFailed = 4;

  KMDdbWriteTxn(KMdDb* db, KMdEnv* env, KMdDbGeneration::Mark madeIn);
  ~KMDdbWriteTxn() override;
  KMDdbWriteTxn(const KMDdbWriteTxn&) = delete;
  KMDdbWriteTxn& operator=(const KMDdbWriteTxn&) = delete;

  bool begin(const char* subDbName) override;
  bool commit() override;
  bool abort() override;
  int32_t dbType() override { return 0; }
  uint32_t status() override { return status_; }

  // setValue (put flags 0) in the handle's transaction; a null key or value
  // counts as empty. False unless the handle is active and current.
  bool put(const char* key, const char* value);
  // dropDb when deleteSubDb, emptyDb otherwise.
  bool clear(bool deleteSubDb);

  KMdDb* database() const { return db_; }
  // What the last begin, put, clear or commit did (status() says only which
  // step of a begin failed): a busy writer is told from a broken database.
  WriteResult lastResult() const { return lastResult_; }

  // Run by the database's close on the closing thread: a transaction this
  // thread holds is committed (as a release would), so the engine's writer
  // lock is not left held inside a destroyed environment. A transaction of
  // another thread cannot be ended here; the close then leaves the engine
  // environment to it, and the handle drops it when next used.
  void endForClose();

 private:
  // True while the database still has the environment the handle was made
  // with. Otherwise it forgets its transaction (dead with that environment,
  // so never ended through the engine), the environment and the database,
  // and answers false from then on.
  bool currentElseForget();
  // currentElseForget, and a begun transaction.
  bool usableTxn();
  // Keeps ok (or the transaction's last engine failure) as lastResult.
  bool noteResult(bool ok);
  // status := the given one; true for kReady.
  bool settle(uint32_t status);
  // What the begin's open of the table came to, for lastResult.
  WriteResult openOutcome() const;

  bool active_ = false;
  KMdDb* db_;
  KMdEnv* env_;
  std::shared_ptr<KMdDbSubDatabase> subDb_;
  std::unique_ptr<KMdReadWriteTxn> txn_;
  std::string name_;
  uint32_t status_ = kReady;
  const KMdDbGeneration::Mark madeIn_;
  std::thread::id owner_;
  WriteResult lastResult_ = WriteResult::ok();
};

}  // namespace zebsdk
