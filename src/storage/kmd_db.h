// KMdDb: the KDataBase over one libmdbx environment (one database folder),
// with the registry of sub-databases shared with running operations.
//
// openDb, closeDb, reopenDb and cleanupDb must not run while other
// operations on the same database are in progress (initialization, recovery
// and shutdown run them alone).
#pragma once

#include <memory>
#include <string>
#include <unordered_map>

#include "storage/kdatabase.h"
#include "util/rw_mutex.h"
#include "util/thread_annotations.h"

namespace zebsdk {

class KMdEnv;
class KMdDbSubDatabase;

class KMdDb final : public KDataBase {
 public:
  KMdDb();
  ~KMdDb() override;
  KMdDb(const KMdDb&) = delete;
  KMdDb& operator=(const KMdDb&) = delete;

  bool openDb(const char* path) override;
  bool reopenDb() override;
  void closeDb() override;
  bool getValue(const char* subDbName, const char* key, ConfigBuffer* buffer) override;
  bool setValue(const char* subDbName, const char* key, const char* value, bool immediate) override;
  bool remove(const char* subDbName, const char* key, bool immediate) override;
  void flushAll() override;
  void flush(const char* subDbName) override;
  const char* dbName() override;
  bool isValid() override;
  bool isWriteOk() override;
  void setWriteOk(bool ok) override;
  bool backupDb(const char* targetFile) override;
  bool restoreDb(const char* sourceDir) override;
  bool cleanupDb() override;
  int32_t errorCode() override;
  bool dropSubDb(const char* subDbName) override;
  bool multiWrite(const char* subDbName, IConfigs* pairs, bool allOrNothing) override;
  bool multiRemove(const char* subDbName, IStringList* keys, bool allOrNothing) override;
  bool multiRead(const char* subDbName, IStringList* keys, IConfigs* out, bool allOrNothing) override;
  bool overwrite(const char* subDbName, OverwriteRequest* request, bool allOrNothing) override;
  bool subDbNames(IStringList* out) override;
  bool subDbKVs(const char* subDbName, IConfigs* out) override;
  bool subDbKeys(const char* subDbName, IStringList* out) override;
  IWriteTxn* createWriteTxn() override;
  bool clearByWriteTxn(IWriteTxn* txn, bool deleteSubDb) override;
  bool setValueByWriteTxn(IWriteTxn* txn, const char* key, const char* value) override;
  void releaseWriteTxn(IWriteTxn* txn) override;

  // The flush run at shutdown (closeDb, the manager's uninit): waits a
  // bounded time for a busy writer instead of failing at once, and logs how
  // many entries of which sub-database were dropped if it still cannot write.
  void flushAllFinal();

  // The registered sub-database for name, created on first use; empty for a
  // null name.
  std::shared_ptr<KMdDbSubDatabase> getSubDb(const char* name);

  // The environment (null when closed).
  KMdEnv* environment() const { return env_.get(); }

 private:
  bool isEnvUsable() const;

  bool writeOk_ = false;
  std::unique_ptr<KMdEnv> env_;
  std::string name_;
  zebutil::RwMutex registryLock_;
  std::unordered_map<std::string, std::shared_ptr<KMdDbSubDatabase>> registry_
      ZEB_GUARDED_BY(registryLock_);
};

}  // namespace zebsdk
