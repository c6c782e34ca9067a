// The handler as an MSVC-built host calls it (Windows build only): the 28
// slots in MSVC's layout, each forwarding to the handler with the host's
// objects wrapped (msvc_adapters.h) and the SDK's write-transaction handles
// wrapped in turn. What a host frees crosses on the shared heap
// (zebsdk::sharedHeapAlloc). No exception leaves a slot.
#pragma once

#include <unordered_set>

#include <zebsdk/config_handler.h>

#include "api/msvc_adapters.h"
#include "api/msvc_layout.h"
#include "util/mutex.h"
#include "util/thread_annotations.h"

namespace zebsdk {

class ZEBHandler;

namespace msvc {

class HandlerFacade;

// An SDK handle in MSVC's layout; unwrapped again when given back.
class WriteTxnFacade final : public WriteTxn {
 public:
  WriteTxnFacade(HandlerFacade* owner, IWriteTxn* sdk) : owner_(owner), sdk_(sdk) {}
  IWriteTxn* sdk() const { return sdk_; }

  // The host's `delete`: the handle is destroyed as releaseWriteTxn does.
  void* scalarDeletingDtor(unsigned flags) override;
  // The handle's own slots are host boundaries too.
  bool begin(const char* subDbName) override;
  bool commit() override;
  bool abort() override;
  int32_t dbType() override;
  uint32_t status() override;

 private:
  HandlerFacade* owner_;
  IWriteTxn* sdk_;
};

class HandlerFacade final : public ConfigHandler {
 public:
  explicit HandlerFacade(IConfigHandler* handler) : handler_(handler) {}
  ~HandlerFacade();
  HandlerFacade(const HandlerFacade&) = delete;
  HandlerFacade& operator=(const HandlerFacade&) = delete;
  IConfigHandler* handler() const { return handler_; }

  // Only deleteZEBHandlerCallback destroys the handler.
  void* scalarDeletingDtor(unsigned flags) override;
  bool init(HostArgs* args) override;
  bool isInit() override { return handler_->isInit(); }
  bool canAccess(const char* subDbName, const char* key) override {
    return handler_->canAccess(subDbName, key);
  }
  bool getValue(const char* subDbName, const char* key, ConfigBuffer* buffer, DbType dbType) override;
  bool setValue(const char* subDbName, const char* key, const char* value, bool immediate,
                DbType dbType) override {
    return handler_->setValue(subDbName, key, value, immediate, dbType);
  }
  bool remove(const char* subDbName, const char* key, bool immediate, DbType dbType) override {
    return handler_->remove(subDbName, key, immediate, dbType);
  }
  void flushDb(DbType dbType) override { handler_->flushDb(dbType); }
  const char* getDbName(DbType dbType) override { return handler_->getDbName(dbType); }
  ReservedQueryResult* reservedQuery(ReservedQueryResult* result) override;
  bool dropSubDb(const char* subDbName, DbType dbType) override {
    return handler_->dropSubDb(subDbName, dbType);
  }
  bool multiWrite(const char* subDbName, Configs* pairs, bool allOrNothing, DbType dbType) override;
  bool multiRemove(const char* subDbName, StringList* keys, bool allOrNothing, DbType dbType) override;
  bool multiRead(const char* subDbName, StringList* keys, Configs* out, bool allOrNothing,
                 DbType dbType) override;
  bool overWrite(const char* subDbName, OverwriteRequest* request, bool allOrNothing, DbType dbType) override;
  bool subDbKeys(const char* subDbName, StringList* out, DbType dbType) override;
  bool hasFactoryConfigVerifier() override { return handler_->hasFactoryConfigVerifier(); }
  void setFactoryConfigVerifier(FactoryVerifier* verifier) override;
  void setFactoryConfigResetter(FactoryResetter* resetter) override;
  bool getFactoryConfig(const char* subDbName, const char* key, ConfigBuffer* buffer, int32_t* state,
                        DbType dbType) override;
  void backupNow() override { handler_->backupNow(); }
  int32_t lastErrorCode() override { return handler_->lastErrorCode(); }
  bool subDbNames(StringList* out, DbType dbType) override;
  WriteTxn* createWriteTxn(DbType dbType) override;
  bool clearByWriteTxn(WriteTxn* txn, bool deleteSubDb) override;
  bool setValueByWriteTxn(WriteTxn* txn, const char* key, const char* value) override;
  void releaseWriteTxn(WriteTxn* txn) override;
  void uninit() override { handler_->uninit(); }

  // The SDK handle behind txn; null for null or for an object that is not a
  // live handle of this handler.
  IWriteTxn* unwrap(WriteTxn* txn);
  // Forgets a handle's wrapper (its slot 0 ran).
  void forget(WriteTxnFacade* txn);

 private:
  IConfigHandler* handler_;
  VerifierAdapter verifier_;
  ResetterAdapter resetter_;
  zebutil::Mutex txnLock_;
  std::unordered_set<const WriteTxn*> txns_ ZEB_GUARDED_BY(txnLock_);  // the live wrappers
};

// What createZEBHandlerCallback hands out for handler: one facade per
// handler, made on first use. Called under the creation mutex.
IConfigHandler* hostFacing(ZEBHandler* handler);
// Called under the creation mutex once the handler is retired. The facade
// stays: hosts may still call through it, and it forwards to the retired
// handler, which refuses; the revived handler is served through it again.
void dropHostFacing();

}  // namespace msvc
}  // namespace zebsdk
