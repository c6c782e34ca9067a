/// \file
/// IConfigHandler: the process-wide, reference-counted handler a host obtains
/// from createZEBHandlerCallback. Its 28 slots are in this order.
///
/// Guarded operations do nothing and return false (null, nothing) before init,
/// after uninit, or with a DbType other than 0. Data operations may be called
/// from several threads at once; a write that needs the write transaction
/// while another writer (of this or another process) holds it fails at once
/// with false and is not retried. init and uninit are called by one thread
/// while no other operation runs. No C++ exception leaves any slot.
///
/// Host objects (argument bags, lists, verifier, resetter) and callbacks must
/// not throw; if one does, the operation fails and a batch stores nothing.
/// Callbacks may call back into the handler; uninit, backupNow, the last
/// deleteZEBHandlerCallback and the init that would open the store are
/// refused (at once, with an error line) from inside a callback of a running
/// SDK call.
///
/// Calls that can block: init (opening; its test write waits up to about
/// 300 ms for a busy writer), uninit and the last deleteZEBHandlerCallback
/// (the final flush waits up to about 3 s for another process's writer, then
/// the last backup), backupNow (copies the whole store). Others return at
/// once. Limits (the engine's, 4 KiB pages): keys up to about 2 KB (2022
/// bytes), values up to the store's size limit (224 MiB), up to 256 sub-databases.
#pragma once

#include <cstdint>

#include "host_types.h"

/// The process-wide handler: every operation of the store (see the top of this file for the rules all slots
/// follow).
class IConfigHandler {
 protected:
  // Slot 0 (declared first: declaration order is virtual-table order). Only
  // deleteZEBHandlerCallback destroys the handler.
#if ZEBSDK_MSVC_TABLES_BY_HAND
  ~IConfigHandler() = default;
  /// MSVC's deleting destructor; the SDK's does nothing.
  virtual void* msvcDeletingDestructor(unsigned flags) = 0;
#else
  virtual ~IConfigHandler() = default;
#endif

 public:
  /// Slot 1. Takes the host callbacks out of args (null installs nothing; the
  /// first value for each key stays) and, when not yet initialized, opens the
  /// store. Returns true whatever the outcome of the open.
  virtual bool init(IHostArgs* args) = 0;
  /// True between a successful init and uninit.
  virtual bool isInit() = 0;
  /// Access hook consulted by getValue, setValue and remove: true for every
  /// input.
  virtual bool canAccess(const char* subDbName, const char* key) = 0;
  /// Copies the value into buffer (see ConfigBuffer); false for a missing key,
  /// leaving buffer untouched.
  virtual bool getValue(const char* subDbName, const char* key, ConfigBuffer* buffer, DbType dbType) = 0;
  /// immediate: committed before the call returns; otherwise queued until the
  /// next flush (reads do not see it until then).
  virtual bool setValue(const char* subDbName, const char* key, const char* value, bool immediate,
                        DbType dbType) = 0;
  /// Removes key; immediate as for setValue. A missing key counts as removed.
  virtual bool remove(const char* subDbName, const char* key, bool immediate, DbType dbType) = 0;
  /// Writes every queued (non-immediate) write to the store.
  virtual void flushDb(DbType dbType) = 0;
  /// The database folder in use, owned by the SDK; null when refused. The
  /// text stays valid until uninit (or the last release); copy it to keep it.
  virtual const char* getDbName(DbType dbType) = 0;
  /// Always {0, null}.
#if ZEBSDK_MSVC_TABLES_BY_HAND
  /// MSVC's slot: this, then the result's address.
  virtual ReservedQueryResult* msvcReservedQuery(ReservedQueryResult* result) = 0;
  ReservedQueryResult reservedQuery() {
    ReservedQueryResult result{0, nullptr};
    msvcReservedQuery(&result);
    return result;
  }
#else
  virtual ReservedQueryResult reservedQuery() = 0;
#endif
  /// Deletes the sub-database with all its pairs.
  virtual bool dropSubDb(const char* subDbName, DbType dbType) = 0;
  /// Batches run in one transaction each; with allOrNothing a failing item
  /// leaves nothing of the batch stored. multiWrite, multiRemove and
  /// overWrite read the host's list or bag whole (count or size, then every
  /// key and value once) before the transaction begins, so a slow host
  /// object holds no other program's writes up and may call back into the
  /// handler; the copy holds at most 224 MiB (texts plus 64 bytes per item)
  /// and a larger batch fails with nothing stored.
  virtual bool multiWrite(const char* subDbName, IConfigs* pairs, bool allOrNothing, DbType dbType) = 0;
  /// Removes keys.
  virtual bool multiRemove(const char* subDbName, IStringList* keys, bool allOrNothing, DbType dbType) = 0;
  /// Empties out, then fills it with the value of each of keys that is
  /// stored; with allOrNothing a key that cannot be read fails the whole read.
  virtual bool multiRead(const char* subDbName, IStringList* keys, IConfigs* out, bool allOrNothing,
                         DbType dbType) = 0;
  /// Clears, removes and writes as request says (see OverwriteRequest), in one transaction.
  virtual bool overWrite(const char* subDbName, OverwriteRequest* request, bool allOrNothing,
                         DbType dbType) = 0;
  /// Appends every key of the sub-database to out, in the store's order.
  virtual bool subDbKeys(const char* subDbName, IStringList* out, DbType dbType) = 0;
  /// True once a verifier is set.
  virtual bool hasFactoryConfigVerifier() = 0;
  /// The verifier and resetter stay owned by the host. The verifier is asked
  /// once per process, at the first getFactoryConfig: one set after that is
  /// never asked.
  virtual void setFactoryConfigVerifier(IFactoryConfigVerifier* verifier) = 0;
  /// See setFactoryConfigVerifier.
  virtual void setFactoryConfigResetter(IFactoryConfigResetter* resetter) = 0;
  /// state (out): 1 the value was read from the store (the read may still
  /// fail), 2 no read because the factory configuration is not verified.
  virtual bool getFactoryConfig(const char* subDbName, const char* key, ConfigBuffer* buffer, int32_t* state,
                                DbType dbType) = 0;
  /// Takes a backup copy of the store now, after a test write proves it
  /// writable; does nothing when it cannot.
  virtual void backupNow() = 0;
  /// The engine code of the calling thread's first storage error, 0 if none.
  /// Never reset: it may belong to a much earlier call, not the last one.
  virtual int32_t lastErrorCode() = 0;
  /// Appends the name of every sub-database to out.
  virtual bool subDbNames(IStringList* out, DbType dbType) = 0;
  /// The caller gives the handle back with releaseWriteTxn.
  virtual IWriteTxn* createWriteTxn(DbType dbType) = 0;
  /// deleteSubDb true deletes the handle's sub-database, false empties it.
  virtual bool clearByWriteTxn(IWriteTxn* txn, bool deleteSubDb) = 0;
  /// Writes key and value inside txn's transaction.
  virtual bool setValueByWriteTxn(IWriteTxn* txn, const char* key, const char* value) = 0;
  /// Destroys the handle; one released without commit or abort commits.
  virtual void releaseWriteTxn(IWriteTxn* txn) = 0;
  /// Flushes, stops the maintenance thread and closes the store; the host callbacks are not called
  /// afterwards.
  virtual void uninit() = 0;
};
