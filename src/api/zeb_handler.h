// ZEBHandler: the IConfigHandler implementation, a reference-counted
// process-wide singleton (see exports.cpp). Every subsystem reaches it, and
// through it the environment, the manager and the report holder, only via
// globalHandler() and the three accessors.
//
// A host may still call through its pointer on other threads while the last
// reference goes: the object itself is never freed. The last release
// retires it (its parts are torn down, every later call fails) and the next
// creation revives the same object.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include <zebsdk/config_handler.h>

#include "api/global_handler.h"
#include "util/use_gate.h"

namespace zebsdk {

class ZEBDbManager;

class ZEBHandler final : public IConfigHandler {
 public:
  ZEBHandler();
  ~ZEBHandler() override;
  ZEBHandler(const ZEBHandler&) = delete;
  ZEBHandler& operator=(const ZEBHandler&) = delete;

  bool init(IHostArgs* args) override;
  bool isInit() override;
  bool canAccess(const char* subDbName, const char* key) override;
  bool getValue(const char* subDbName, const char* key, ConfigBuffer* buffer, DbType dbType) override;
  bool setValue(const char* subDbName, const char* key, const char* value, bool immediate,
                DbType dbType) override;
  bool remove(const char* subDbName, const char* key, bool immediate, DbType dbType) override;
  void flushDb(DbType dbType) override;
  const char* getDbName(DbType dbType) override;
  ReservedQueryResult reservedQuery() override;
  bool dropSubDb(const char* subDbName, DbType dbType) override;
  bool multiWrite(const char* subDbName, IConfigs* pairs, bool allOrNothing, DbType dbType) override;
  bool multiRemove(const char* subDbName, IStringList* keys, bool allOrNothing, DbType dbType) override;
  bool multiRead(const char* subDbName, IStringList* keys, IConfigs* out, bool allOrNothing,
                 DbType dbType) override;
  bool overWrite(const char* subDbName, OverwriteRequest* request, bool allOrNothing, DbType dbType) override;
  bool subDbKeys(const char* subDbName, IStringList* out, DbType dbType) override;
  bool hasFactoryConfigVerifier() override;
  void setFactoryConfigVerifier(IFactoryConfigVerifier* verifier) override;
  void setFactoryConfigResetter(IFactoryConfigResetter* resetter) override;
  bool getFactoryConfig(const char* subDbName, const char* key, ConfigBuffer* buffer, int32_t* state,
                        DbType dbType) override;
  void backupNow() override;
  int32_t lastErrorCode() override;
  bool subDbNames(IStringList* out, DbType dbType) override;
  IWriteTxn* createWriteTxn(DbType dbType) override;
  bool clearByWriteTxn(IWriteTxn* txn, bool deleteSubDb) override;
  bool setValueByWriteTxn(IWriteTxn* txn, const char* key, const char* value) override;
  void releaseWriteTxn(IWriteTxn* txn) override;
  void uninit() override;

  // Accessors for the other subsystems; each may be null. After uninit and a
  // new init they give the new manager and report holder.
  ZEBEnv* getEnv() const { return slots_.env.load(std::memory_order_acquire); }
  ZEBDbManager* getDbManager() const;
  ZEBReportHolder* getReport() const { return slots_.report.load(std::memory_order_acquire); }
  // What the layers below read through env/current_parts.h.
  const HandlerSlots& slots() const { return slots_; }

  // At the last release: from now on every call fails; waits a bounded time
  // for the calls inside to leave, then shuts the parts down as a destroyed
  // handler would (uninit, the host's callbacks dropped) and frees them,
  // unless calls are still inside, in which case they stay.
  void retire();
  // Serves again after retire, with one reference and no parts: the next
  // init builds them.
  void revive();

  // Reference count, changed only under the creation mutex (exports.cpp).
  std::atomic<int32_t>& refCount() { return refCount_; }

  // At normal process exit: writes what is still buffered (waiting a bounded
  // time for a busy writer) and logs what it could not write.
  void flushOnExit();

  // Factory configuration (factory_config.cpp).
  void setFactoryConfigVerifyResult(bool result);
  void setFactoryConfigResetResult(bool result);

 private:
  bool factoryCfgVerifyAndReset(const char* subDbName, const char* key, ConfigBuffer* buffer, int32_t* state,
                                DbType dbType);
  // The manager when initialized, else null: the guard of the data slots.
  ZEBDbManager* guardedManager() const;
  // The frame of every manager slot: refused once the handler is going
  // away or not initialized, guarded at the boundary, timed under name.
  // Defined in zeb_handler.cpp, with its only users.
  template <class Body>
  bool managerSlot(const char* name, int32_t line, Body body);
  // A data slot that hands the host's list or bag to the manager: call runs
  // on the initialized manager, timed under the slot's name, with the host
  // object's own calls inside it. Defined in zeb_handler.cpp, its only user.
  template <class Call>
  bool hostObjectSlot(const char* name, int32_t line, Call call);
  // A batch write slot: copy reads the host's list or bag into the SDK's
  // memory (host code inside, a false answer fails the slot), then call runs
  // on the manager with no host code left to run: a slow host object never
  // holds the store's writer. Defined in zeb_handler.cpp.
  template <class Copy, class Call>
  bool copiedBatchSlot(const char* name, int32_t line, Copy copy, Call call);
  // Builds, publishes and opens a new manager and report holder; the earlier
  // ones move to the retired lists.
  void initParts();

  // Plain flags: init and uninit run on one thread while nothing else runs;
  // the factory flags are written by the verification and the reset
  // callback and read without a lock (atomics keep that race-free).
  std::atomic<bool> initialized_{false};
  std::atomic<bool> factoryResetFinished_{false};
  std::atomic<bool> factoryVerifyResult_{false};
  std::atomic<bool> factoryResetResult_{false};
  // The environment, manager and report holder, owned.
  HandlerSlots slots_;
  // The manager and report holder of an earlier init (uninit, then init
  // again): no longer reachable, but kept until the handler retires so that
  // a call still running on them is not disturbed. Touched only by init and
  // retire, which run while no other operation does.
  std::vector<std::unique_ptr<ZEBDbManager>> retiredManagers_;
  std::vector<std::unique_ptr<ZEBReportHolder>> retiredReports_;
  std::atomic<IFactoryConfigVerifier*> verifier_{nullptr};  // the host's
  std::atomic<IFactoryConfigResetter*> resetter_{nullptr};  // the host's
  std::atomic<int32_t> refCount_{1};
  // Entered by every call that uses the parts or the host's objects; closed
  // while the handler is retired.
  zebutil::UseGate gate_;
};

}  // namespace zebsdk
