// The transaction family: KMdTxn wraps one engine transaction and the one
// table it works on; KMdReadOnlyTxn and KMdReadWriteTxn are the two kinds.
//
// Rules (enforced in openTxn, counted per thread through KMdEnv): a thread
// begins a read-only transaction only while it holds no transaction through
// the environment; a read-write one only while no thread of the process
// holds a read-write one ("Duplicate transaction" otherwise). Write
// transactions never wait for a writer of another process (MDBX_TXN_TRY):
// the engine answers MDBX_BUSY at once.
//
// A transaction object is used by one thread from begin to destruction. The
// destructor commits whatever is still open. The virtual slots keep their
// order: hosts never see them, but the order is part of the class's design.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include <mdbx.h>

#include "storage/kmd_table.h"
#include "storage/kmd_val.h"

namespace zebsdk {

class KMdEnv;
class KMdCursor;

class KMdTxn {
 public:
  KMdTxn() = default;
  KMdTxn(const KMdTxn&) = delete;
  KMdTxn& operator=(const KMdTxn&) = delete;

  virtual ~KMdTxn();                                                                 // 0
  virtual std::unique_ptr<KMdCursor> createCursor();                                 // 1
  virtual bool isOpen() const;                                                       // 2
  virtual bool begin(KMdEnv* env, KMdTxn* parent, uint32_t flags);                   // 3
  virtual bool renew();                                                              // 4
  virtual bool openTable(const std::string& name, uint32_t tableFlags);              // 5
  virtual bool attachTable(int32_t dbi);                                             // 6
  virtual void closeTable();                                                         // 7
  virtual bool isReadOnly() const;                                                   // 8
  virtual bool abort();                                                              // 9
  virtual bool commit();                                                             // 10
  virtual bool value(const KMdVal& key, KMdOutVal& out);                             // 11
  virtual bool setValue(const KMdVal& key, const KMdVal& value, uint32_t putFlags);  // 12
  virtual bool remove(const KMdVal& key, const KMdVal& value);                       // 13
  virtual bool remove(const KMdVal& key);                                            // 14
  virtual bool dropDb();                                                             // 15
  virtual bool emptyDb();                                                            // 16
  virtual bool reopenTable(const std::string& name, uint32_t tableFlags);            // 17
  virtual MDBX_txn* openTxn(KMdEnv* env, KMdTxn* parent, uint32_t flags);            // 18
  virtual MDBX_txn* createTxn(KMdEnv* env, KMdTxn* parent, uint32_t flags);          // 19
  virtual void setFlags(uint32_t flags);                                             // 20
  virtual void beforeEnd();                                                          // 21
  virtual void beforeWriteEnd();                                                     // 22

  MDBX_txn* engineTxn() const { return txn_; }
  KMdEnv* environment() const { return env_; }
  uint32_t flags() const { return flags_; }
  const KMdTable* table() const { return table_.get(); }
  // The engine's code of the last failed setValue, remove or write commit
  // (0 if none).
  int lastDataError() const { return lastDataError_; }
  // Cursor and listing results go through this too: a corruption code marks
  // the store.
  void noteResult(int rc) { noteIfDamaged(rc); }

  // Lets go of the engine transaction without calling the engine or the
  // counters: for an owner whose environment was already destroyed, where
  // the transaction died with it.
  void forgetEngineTxn() { txn_ = nullptr; }

 protected:
  // Ends the engine transaction by commit and steps the counters; shared by
  // commit and the destructors. Returns the engine's code.
  int commitEngineTxn(const char* tag, uint32_t site, bool write);
  int abortEngineTxn(const char* tag, uint32_t site, bool write);
  // After the engine transaction ended: drop it and step this thread's count.
  void forgetEnded(bool write);
  bool tableUsable() const;
  bool writable() const;
  // Keeps the code of a failed put or removal; a full map that can still
  // grow is noted for the operation's retry (noteMapGrowable).
  void noteDataError(int rc);
  // A corruption code from the engine marks the store (KMdEnv::noteCorruption).
  void noteIfDamaged(int rc);
  // Counts bytes written; past kReserveEvery renews the environment's disk
  // reservation. False (with the code kept) when the disk is full.
  bool keepSpaceAhead(size_t bytes);
  static constexpr size_t kReserveEvery = 1u << 20;
  // dropDb and emptyDb: mdbx_drop with the table deleted or only emptied.
  bool dropTable(bool deleteTable, const char* tag, uint32_t site, const char* prefix);

  std::mutex tableLock_;
  KMdEnv* env_ = nullptr;
  KMdTxn* parent_ = nullptr;
  MDBX_txn* txn_ = nullptr;
  std::unique_ptr<KMdTable> table_;
  uint32_t flags_ = MDBX_TXN_RDONLY;
  int lastDataError_ = 0;
  size_t bytesSinceReserve_ = 0;
  // The table name given to the last openTable, for the damage line.
  std::string tableName_;
};

class KMdReadOnlyTxn : public KMdTxn {
 public:
  KMdReadOnlyTxn() = default;
  ~KMdReadOnlyTxn() override;
  std::unique_ptr<KMdCursor> createCursor() override;
  bool renew() override;
  bool abort() override;
  bool commit() override;
  MDBX_txn* openTxn(KMdEnv* env, KMdTxn* parent, uint32_t flags) override;
  void setFlags(uint32_t flags) override;
};

class KMdReadWriteTxn : public KMdTxn {
 public:
  KMdReadWriteTxn() = default;
  ~KMdReadWriteTxn() override;
  std::unique_ptr<KMdCursor> createCursor() override;
  bool abort() override;
  bool commit() override;
  MDBX_txn* openTxn(KMdEnv* env, KMdTxn* parent, uint32_t flags) override;
  bool isFinished() const { return finished_; }

 private:
  bool finished_ = false;
};

// Per thread: a write of this thread filled a map that can still grow since
// the last takeMapGrowable, so its operation may run once more.
void noteMapGrowable();
bool takeMapGrowable();

// Test seam for faults the engine rarely produces on demand: the next count
// transaction begins (createTxn attempts) or read-write commits answer code
// instead of calling the engine (an injected commit failure aborts the
// engine transaction). Process-wide; zero count switches it off.
void injectBeginFaultsForTest(int32_t code, uint32_t count);
void injectCommitFaultsForTest(int32_t code, uint32_t count);

}  // namespace zebsdk
