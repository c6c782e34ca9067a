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
// A transaction object is used by one thread from begin to destruction (so
// it needs no lock of its own), and it is cheap enough to live on the stack
// of the operation that uses it: the table handle is held by value. The
// destructor commits whatever is still open, except a read-write one
// destroyed while an exception unwinds (a host object threw half-way
// through a batch): that one aborts, so a batch is never stored in part. The virtual slots keep their
// order: hosts never see them, but the order is part of the class's design.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include <mdbx.h>

#include "storage/kmd_env.h"
#include "storage/kmd_table.h"
#include "storage/kmd_val.h"
#include "storage/kmd_write_result.h"

namespace zebsdk {

class KMdCursor;

class KMdTxn {
 public:
  KMdTxn() = default;
  KMdTxn(const KMdTxn&) = delete;
  KMdTxn& operator=(const KMdTxn&) = delete;

  virtual ~KMdTxn();                                                                               // 0
  virtual std::unique_ptr<KMdCursor> createCursor();                                               // 1
  virtual bool isOpen() const;                                                                     // 2
  virtual bool begin(KMdEnv* env, KMdTxn* parent, uint32_t flags);                                 // 3
  [[nodiscard]] virtual bool renew();                                                              // 4
  [[nodiscard]] virtual bool openTable(const std::string& name, uint32_t tableFlags);              // 5
  [[nodiscard]] virtual bool attachTable(int32_t dbi);                                             // 6
  virtual void closeTable();                                                                       // 7
  virtual bool isReadOnly() const;                                                                 // 8
  virtual bool abort();                                                                            // 9
  [[nodiscard]] virtual bool commit();                                                             // 10
  [[nodiscard]] virtual bool value(const KMdVal& key, KMdOutVal& out);                             // 11
  [[nodiscard]] virtual bool setValue(const KMdVal& key, const KMdVal& value, uint32_t putFlags);  // 12
  [[nodiscard]] virtual bool remove(const KMdVal& key, const KMdVal& value);                       // 13
  [[nodiscard]] virtual bool remove(const KMdVal& key);                                            // 14
  [[nodiscard]] virtual bool dropDb();                                                             // 15
  [[nodiscard]] virtual bool emptyDb();                                                            // 16
  [[nodiscard]] virtual bool reopenTable(const std::string& name, uint32_t tableFlags);            // 17
  virtual MDBX_txn* openTxn(KMdEnv* env, KMdTxn* parent, uint32_t flags);                          // 18
  virtual MDBX_txn* createTxn(KMdEnv* env, KMdTxn* parent, uint32_t flags);                        // 19
  virtual void setFlags(uint32_t flags);                                                           // 20
  virtual void beforeEnd();                                                                        // 21
  virtual void beforeWriteEnd();                                                                   // 22

  MDBX_txn* engineTxn() const { return txn_; }
  KMdEnv* environment() const { return env_; }
  uint32_t flags() const { return flags_; }
  const KMdTable* table() const { return table_ ? &*table_ : nullptr; }
  // openTable with a NUL-terminated name (null or empty: the main table),
  // without building a string.
  [[nodiscard]] bool openTableNamed(const char* name, uint32_t tableFlags);
  // The engine's code of the last failed setValue, remove or write commit
  // (0 if none).
  int lastDataError() const { return lastDataError_; }
  // Failed with lastDataError, telling whether a write of this transaction
  // filled the map while it could still grow.
  WriteResult dataFailure() const;
  // The engine's code of the last failed createTxn (0 if none).
  int lastBeginError() const { return lastBeginError_; }
  // Cursor and listing results go through this too: a corruption code marks
  // the store.
  void noteResult(int rc) { noteIfDamaged(rc); }

  // Lets go of the engine transaction without calling the engine or the
  // counters: for an owner whose environment was already destroyed, where
  // the transaction died with it.
  void forgetEngineTxn() { txn_ = nullptr; }

 protected:
  // begin's steps on self, whose own slots it calls.
  template <typename Self>
  static bool beginAs(Self& self, KMdEnv* env, KMdTxn* parent, uint32_t flags);
  // Ends the engine transaction by commit and steps the counters; shared by
  // commit and the destructors. Returns the engine's code.
  int commitEngineTxn(const char* tag, uint32_t site, bool write);
  int abortEngineTxn(const char* tag, uint32_t site, bool write);
  // After the engine transaction ended: drop it and step this thread's count.
  void forgetEnded(bool write);
  // Ends a plain read by parking it (KMdEnv::parkRead); false when it was
  // not kept.
  bool endByParking();
  // An environment with an engine handle and an engine transaction: what a
  // table object needs to be made.
  bool canHoldTable() const;
  bool heldTableValid() const;
  bool tableUsable() const;
  bool writable() const;
  // Keeps the code of a failed put, removal or commit; a full map that can
  // still grow is noted for the operation's retry (dataFailure).
  void noteDataError(int rc);
  // A corruption code from the engine marks the store (KMdEnv::noteCorruption).
  void noteIfDamaged(int rc);
  // Counts bytes written; past kReserveEvery renews the environment's disk
  // reservation. False (with the code kept) when the disk is full.
  bool keepSpaceAhead(size_t bytes);
  static constexpr size_t kReserveEvery = 1u << 20;
  // Both removes: mdbx_del of key, of the one value when value is not null.
  bool removeEntry(const KMdVal& key, const MDBX_val* value);
  // createCursor of both kinds: a Cursor on the held table, null without one.
  template <typename Cursor>
  std::unique_ptr<KMdCursor> newCursor();
  // Notes a table the engine made in this write transaction: ending the
  // transaction unsuccessfully frees its handle for the whole process, so
  // the end runs inside an exclusive section of the environment's gate.
  void noteCreated();
  // dropDb and emptyDb: mdbx_drop with the table deleted or only emptied.
  bool dropTable(bool deleteTable, const char* tag, uint32_t site, const char* prefix);

  KMdEnv* env_ = nullptr;
  KMdTxn* parent_ = nullptr;
  MDBX_txn* txn_ = nullptr;
  std::optional<KMdTable> table_;
  // The calling thread's counter entry, held from a successful begin to the
  // end of the engine transaction: the thread's table is reached once.
  KMdEnv::ThreadCounts* counts_ = nullptr;
  uint32_t flags_ = MDBX_TXN_RDONLY;
  int lastDataError_ = 0;
  int lastBeginError_ = 0;
  bool mapGrowable_ = false;
  bool createdTable_ = false;
  size_t bytesSinceReserve_ = 0;
  // The table name given to the last openTable, for the damage line: the
  // caller's text (openTableNamed: it outlives the transaction) or a copy.
  const char* tableName_ = "";
  std::string ownedTableName_;
};

// Final, so that its own steps call one another directly: a read begins,
// reads and ends without a virtual call.
class KMdReadOnlyTxn final : public KMdTxn {
 public:
  KMdReadOnlyTxn() = default;
  ~KMdReadOnlyTxn() override;
  bool begin(KMdEnv* env, KMdTxn* parent, uint32_t flags) override;
  std::unique_ptr<KMdCursor> createCursor() override;
  [[nodiscard]] bool renew() override;
  bool abort() override;
  [[nodiscard]] bool commit() override;
  MDBX_txn* openTxn(KMdEnv* env, KMdTxn* parent, uint32_t flags) override;
  void setFlags(uint32_t flags) override;
};

class KMdReadWriteTxn : public KMdTxn {
 public:
  KMdReadWriteTxn() = default;
  ~KMdReadWriteTxn() override;
  std::unique_ptr<KMdCursor> createCursor() override;
  bool abort() override;
  [[nodiscard]] bool commit() override;
  MDBX_txn* openTxn(KMdEnv* env, KMdTxn* parent, uint32_t flags) override;
  bool isFinished() const { return finished_; }
  // What the last begin did: Ok, or why no transaction was opened.
  WriteResult beginResult() const { return beginResult_; }

 private:
  // openTxn without the begin's outcome, which it returns.
  WriteResult openEngineTxn(KMdEnv* env, KMdTxn* parent, uint32_t flags, MDBX_txn** txn);

  bool finished_ = false;
  WriteResult beginResult_ = WriteResult::failed();
  // Exceptions already in flight when the transaction was made: more of
  // them at destruction means it is being unwound.
  const int unwindingAtStart_ = std::uncaught_exceptions();
};

// Test seam for faults the engine rarely produces on demand: the next count
// transaction begins (createTxn attempts) or read-write commits answer code
// instead of calling the engine (an injected commit failure aborts the
// engine transaction). Process-wide; zero count switches it off.
void injectBeginFaultsForTest(int32_t code, uint32_t count);
void injectCommitFaultsForTest(int32_t code, uint32_t count);

}  // namespace zebsdk
