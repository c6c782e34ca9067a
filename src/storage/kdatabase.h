// KDataBase: the database interface through which the manager, the
// maintenance thread and recovery use the store. KMdDb is its one
// implementation. Texts are NUL-terminated UTF-8 owned by the caller.
// Storage failures never throw: they are false, null or nothing.
#pragma once

#include <cstdint>

#include <zebsdk/host_types.h>

namespace zebsdk {

class KDataBase {
 public:
  virtual ~KDataBase() = default;
  virtual bool openDb(const char* path) = 0;
  virtual bool reopenDb() = 0;
  virtual void closeDb() = 0;
  virtual bool getValue(const char* subDbName, const char* key, ConfigBuffer* buffer) = 0;
  virtual bool setValue(const char* subDbName, const char* key, const char* value, bool immediate) = 0;
  virtual bool remove(const char* subDbName, const char* key, bool immediate) = 0;
  virtual void flushAll() = 0;
  virtual void flush(const char* subDbName) = 0;
  virtual const char* dbName() = 0;
  virtual bool isValid() = 0;
  virtual bool isWriteOk() = 0;
  virtual void setWriteOk(bool ok) = 0;
  virtual bool backupDb(const char* targetFile) = 0;
  virtual bool restoreDb(const char* sourceDir) = 0;
  virtual bool cleanupDb() = 0;
  virtual int32_t errorCode() = 0;
  virtual bool dropSubDb(const char* subDbName) = 0;
  virtual bool multiWrite(const char* subDbName, IConfigs* pairs, bool allOrNothing) = 0;
  virtual bool multiRemove(const char* subDbName, IStringList* keys, bool allOrNothing) = 0;
  virtual bool multiRead(const char* subDbName, IStringList* keys, IConfigs* out, bool allOrNothing) = 0;
  virtual bool overwrite(const char* subDbName, OverwriteRequest* request, bool allOrNothing) = 0;
  virtual bool subDbNames(IStringList* out) = 0;
  virtual bool subDbKVs(const char* subDbName, IConfigs* out) = 0;
  virtual bool subDbKeys(const char* subDbName, IStringList* out) = 0;
  virtual IWriteTxn* createWriteTxn() = 0;
  virtual bool clearByWriteTxn(IWriteTxn* txn, bool deleteSubDb) = 0;
  virtual bool setValueByWriteTxn(IWriteTxn* txn, const char* key, const char* value) = 0;
  virtual void releaseWriteTxn(IWriteTxn* txn) = 0;
};

// Why the calling thread's last attempt to begin a write transaction through
// the storage layer ended as it did. Busy: another writer held the
// transaction ("Duplicate transaction" in this process, the engine's busy
// code from another); Failed: any other failure; NoSpace: the disk (or the
// user's share of it, or the file size limit) has no room for the store's
// next growth, which waiting for space may cure. Lets callers tell a busy
// writer or a full disk from a broken database without changing the
// interface slots.
enum class WriteStatus : int32_t { Ok = 0, Busy = 1, Failed = 2, NoSpace = 3 };
WriteStatus lastWriteStatus();
void setLastWriteStatus(WriteStatus status);

}  // namespace zebsdk
