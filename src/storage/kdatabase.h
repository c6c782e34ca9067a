// KDataBase: the database interface through which the manager, the
// maintenance thread and recovery use the store. KMdDb is its one
// implementation. Texts are NUL-terminated UTF-8 owned by the caller.
// Storage failures never throw: they are false, null or nothing.
#pragma once

#include <cstdint>

#include <zebsdk/host_types.h>

#include "storage/kmd_write_result.h"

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

  // After the slots: setValue with immediate true, answering what happened
  // (a busy writer or a full disk is not a broken database), for the
  // manager's test write.
  virtual WriteResult setValueNow(const char* subDbName, const char* key, const char* value) = 0;
};

}  // namespace zebsdk
