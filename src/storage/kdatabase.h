// KDataBase: the database interface through which the manager, the
// maintenance thread and recovery use the store. KMdDb is its one
// implementation. Texts are NUL-terminated UTF-8 owned by the caller.
// Storage failures never throw: they are false, null or nothing (an
// allocation failure, or a host object that throws, still throws).
//
// Threads: every operation may run on any thread, concurrently with the
// others; the data operations enter the database's use gate (a closed or
// closing store answers their failure value at once). openDb, reopenDb,
// closeDb, restoreDb and cleanupDb run alone: the opening sequence,
// recovery and shutdown call them while no other operation of this database
// is in progress. No write waits for another writer: one held by another
// thread or process answers false at once (setValueNow: Busy). A thread that already holds a transaction of
// this store (a host object calling back from inside an operation) is
// refused a second one ("Duplicate transaction"), never made to wait.
#pragma once

#include <cstdint>

#include <zebsdk/host_types.h>

#include "storage/kmd_write_result.h"

namespace zebsdk {

class KDataBase {
 public:
  virtual ~KDataBase() = default;
  // Opens (creating when missing) the database folder path, after waiting
  // a bounded time for another process's open of it; false for null, or
  // when the engine refused (errorCode says why). Proves nothing: the test
  // write sets isWriteOk.
  virtual bool openDb(const char* path) = 0;
  // closeDb, then openDb of the last path; false when never opened.
  virtual bool reopenDb() = 0;
  // Final flush (a busy writer waited for a bounded time), then the engine
  // handle goes; isWriteOk false. Left open when other threads stay inside.
  virtual void closeDb() = 0;
  // The value of key into buffer (its old array freed, a new one allocated,
  // null for an empty value); false when missing, closed or an argument is
  // null or an empty name. Buffered writes are not seen until flushed.
  virtual bool getValue(const char* subDbName, const char* key, ConfigBuffer* buffer) = 0;
  // immediate: one committed transaction before it returns; else queued
  // for the next flush (true once queued). False: refused (closed, a view,
  // over the engine's limits) or the write failed.
  virtual bool setValue(const char* subDbName, const char* key, const char* value, bool immediate) = 0;
  // As setValue; a missing key is removed successfully.
  virtual bool remove(const char* subDbName, const char* key, bool immediate) = 0;
  // Writes every sub-database's queue, one transaction each; a queue that
  // could not be written (a busy writer) stays for the next flush. Answers
  // nothing: failures are logged.
  virtual void flushAll() = 0;
  // flushAll for one sub-database.
  virtual void flush(const char* subDbName) = 0;
  // The folder of the last openDb ("" before one); valid until the next.
  virtual const char* dbName() = 0;
  // Open, named and proved writable by the last test write (isWriteOk).
  virtual bool isValid() = 0;
  // The test write's verdict, kept by setWriteOk; no engine call.
  virtual bool isWriteOk() = 0;
  virtual void setWriteOk(bool ok) = 0;
  // A compacted copy of the live pairs into the data file targetFile, read
  // back whole before true; false when the store is damaged or closed, the
  // copy fails (a copy that fails its check is deleted), or targetFile is
  // this folder's name.
  virtual bool backupDb(const char* targetFile) = 0;
  // Puts the data file of the database folder sourceDir in place of this
  // folder's (closed) one; false when the source is missing or in use by
  // another process, is this folder, or the copy failed.
  virtual bool restoreDb(const char* sourceDir) = 0;
  // Deletes the engine's files of this folder (closing it first); false
  // while the store is valid, before any open, or when another process
  // holds the files open.
  virtual bool cleanupDb() = 0;
  // The engine's code of the last open (0: it opened, or none is open).
  virtual int32_t errorCode() = 0;
  // Deletes the table with its pairs in one transaction; false on failure.
  virtual bool dropSubDb(const char* subDbName) = 0;
  // Every pair in one transaction. allOrNothing: the first failed pair
  // aborts it all (false); else failed pairs are skipped and only the
  // commit can fail.
  virtual bool multiWrite(const char* subDbName, IConfigs* pairs, bool allOrNothing) = 0;
  // As multiWrite, removing keys.
  virtual bool multiRemove(const char* subDbName, IStringList* keys, bool allOrNothing) = 0;
  // The values of keys from one snapshot into out; a missing key is left
  // out, or, with allOrNothing, out is cleared and the answer is false.
  virtual bool multiRead(const char* subDbName, IStringList* keys, IConfigs* out, bool allOrNothing) = 0;
  // Empties the table (clearFirst), removes, then writes, all in one
  // transaction; any failed step aborts the whole request.
  virtual bool overwrite(const char* subDbName, OverwriteRequest* request, bool allOrNothing) = 0;
  // Every table's name; false when the catalogue could not be read whole.
  virtual bool subDbNames(IStringList* out) = 0;
  // Every pair of the table in key order; false when it is missing or the
  // walk stopped before its end (out then holds the pairs before).
  virtual bool subDbKVs(const char* subDbName, IConfigs* out) = 0;
  // As subDbKVs, the keys only.
  virtual bool subDbKeys(const char* subDbName, IStringList* out) = 0;
  // A handle for the host's own write transaction (kmd_write_txn.h); never
  // null (allocation failures throw). Made while closed, it holds no store
  // and every begin fails.
  virtual IWriteTxn* createWriteTxn() = 0;
  // Empties (or with deleteSubDb deletes) the table of txn's begun
  // transaction; false unless txn is this database's, begun and of the
  // current store, or when the engine refuses.
  virtual bool clearByWriteTxn(IWriteTxn* txn, bool deleteSubDb) = 0;
  // A put in txn's begun transaction, as clearByWriteTxn.
  virtual bool setValueByWriteTxn(IWriteTxn* txn, const char* key, const char* value) = 0;
  // Deletes the handle; a transaction still open is committed.
  virtual void releaseWriteTxn(IWriteTxn* txn) = 0;

  // After the slots: setValue with immediate true, answering what happened
  // (a busy writer or a full disk is not a broken database), for the
  // manager's test write.
  virtual WriteResult setValueNow(const char* subDbName, const char* key, const char* value) = 0;
};

}  // namespace zebsdk
