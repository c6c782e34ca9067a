// ZEBHandler: every slot but the factory configuration (factory_config.cpp).
// Each slot is a host boundary: whatever is thrown below (lock and
// allocation failures) becomes an error line and the slot's failure value.
#include "api/zeb_handler.h"

#include <chrono>
#include <cstring>
#include <string>

#include "api/boundary.h"
#include "api/host_batch_copy.h"
#include "api/log_text.h"
#include "env/host_call.h"
#include "env/perf_scope.h"
#include "env/zeb_env.h"
#include "env/zeb_report_holder.h"
#include "manager/zeb_db_manager.h"
#include "recovery/zeb_mishap_mgr.h"
#include "storage/kmd_error.h"

namespace zebsdk {
namespace {

std::string valueLength(const char* value) {
  return value != nullptr ? std::to_string(std::strlen(value)) : "(null)";
}

}  // namespace

ZEBHandler::ZEBHandler() = default;

ZEBHandler::~ZEBHandler() {
  retire();
}

void ZEBHandler::retire() {
  initialized_.store(false, std::memory_order_release);
  // A host thread that is stuck inside a call must not have its store freed
  // under it; past this bound the parts are left to it.
  constexpr std::chrono::seconds kDrainBound{10};
  const bool drained = gate_.close(kDrainBound);
  guardBoundary("ZEBHandler::~ZEBHandler", __LINE__, [this] {
    if (ZEBDbManager* manager = getDbManager()) manager->uninit();
  });
  if (!drained) {
    ZEBEnv::logError("ZEBHandler::~ZEBHandler", __LINE__,
                     "calls still running after %d s, their store stays allocated",
                     static_cast<int>(kDrainBound.count()));
  }
  ZEBEnv::clearLogFunc();
  clearPerfFuncs();
  verifier_.store(nullptr, std::memory_order_release);
  resetter_.store(nullptr, std::memory_order_release);
  if (!drained) return;
  // Each part is destroyed while the handler still points at it, then the
  // field is cleared: a part's own shutdown may reach the others through
  // globalHandler(). A part that throws on the way down is lost, not fatal.
  guardBoundary("ZEBHandler::~ZEBHandler", __LINE__, [this] {
    delete getDbManager();
    slots_.manager.store(nullptr, std::memory_order_release);
    retiredManagers_.clear();
  });
  guardBoundary("ZEBHandler::~ZEBHandler", __LINE__, [this] {
    delete slots_.report.load(std::memory_order_acquire);
    slots_.report.store(nullptr, std::memory_order_release);
    retiredReports_.clear();
  });
  guardBoundary("ZEBHandler::~ZEBHandler", __LINE__, [this] {
    delete slots_.env.load(std::memory_order_acquire);
    slots_.env.store(nullptr, std::memory_order_release);
  });
}

void ZEBHandler::revive() {
  factoryResetFinished_.store(false, std::memory_order_relaxed);
  factoryVerifyResult_.store(false, std::memory_order_relaxed);
  factoryResetResult_.store(false, std::memory_order_relaxed);
  refCount_.store(1, std::memory_order_relaxed);
  gate_.reopen();
}

// The slot holds the manager as its DbOwner face, and only ever a manager.
ZEBDbManager* ZEBHandler::getDbManager() const {
  return static_cast<ZEBDbManager*>(slots_.manager.load(std::memory_order_acquire));
}

ZEBDbManager* ZEBHandler::guardedManager() const {
  if (!initialized_.load(std::memory_order_acquire)) return nullptr;
  return getDbManager();
}

template <class Body>
bool ZEBHandler::managerSlot(const char* name, int32_t line, Body body) {
  zebutil::UseScope use(gate_);
  if (!use) return false;
  return guardBoundary(name, line, false, [&] {
    ZEBDbManager* manager = guardedManager();
    if (manager == nullptr) return false;
    PerfScope scope(name);
    return body(manager);
  });
}

template <class Call>
bool ZEBHandler::hostObjectSlot(const char* name, int32_t line, Call call) {
  return managerSlot(name, line, [&](ZEBDbManager* manager) {
    HostCallScope inHost;  // the host's list or bag runs inside
    return call(manager);
  });
}

template <class Copy, class Call>
bool ZEBHandler::copiedBatchSlot(const char* name, int32_t line, Copy copy, Call call) {
  return managerSlot(name, line, [&](ZEBDbManager* manager) {
    {
      HostCallScope inHost;  // the host's list or bag runs inside
      if (!copy()) return false;
    }
    return call(manager);
  });
}

void ZEBHandler::initParts() {
  auto report = std::make_unique<ZEBReportHolder>();
  auto manager = std::make_unique<ZEBDbManager>();
  // Make room first, so that publishing below cannot fail half-way.
  retiredReports_.reserve(retiredReports_.size() + 1);
  retiredManagers_.reserve(retiredManagers_.size() + 1);
  if (ZEBReportHolder* old = slots_.report.exchange(report.release(), std::memory_order_acq_rel)) {
    retiredReports_.emplace_back(old);
  }
  ZEBDbManager* opened = manager.release();
  if (DbOwner* old = slots_.manager.exchange(opened, std::memory_order_acq_rel)) {
    retiredManagers_.emplace_back(static_cast<ZEBDbManager*>(old));
  }
  // The manager is published before it opens: the opening sequence and the
  // maintenance thread reach it through globalHandler().
  opened->initDb();
}

bool ZEBHandler::init(IHostArgs* args) {
  zebutil::UseScope use(gate_);
  if (!use) return false;
  return guardBoundary("ZEBHandler::init", __LINE__, false, [&] {
    PerfScope scope("ZEBHandler::init");
    if (getEnv() == nullptr) {
      slots_.env.store(new ZEBEnv(), std::memory_order_release);
    }
    {
      HostCallScope inHost;  // the host's argument object answers
      getEnv()->installCallbacks(args);
    }
    if (!initialized_.load(std::memory_order_acquire)) {
      if (HostCallScope::active()) {
        // Opening a store from a callback of a shutdown still running on
        // this thread would build on what that shutdown is taking down.
        ZEBEnv::logError("ZEBHandler::init", __LINE__, "init refused inside an SDK callback");
        return false;
      }
      initParts();
      initialized_.store(true, std::memory_order_release);
      ZEBEnv::logInfo("ZEBHandler::init", __LINE__, "init");
    }
    return true;
  });
}

bool ZEBHandler::isInit() {
  return initialized_.load(std::memory_order_acquire);
}

bool ZEBHandler::canAccess(const char* /*subDbName*/, const char* /*key*/) {
  return true;
}

bool ZEBHandler::getValue(const char* subDbName, const char* key, ConfigBuffer* buffer, DbType dbType) {
  zebutil::UseScope use(gate_);
  if (!use) return false;
  return guardBoundary("ZEBHandler::getValue", __LINE__, false, [&] {
    // Guarded here so that a read with the log off builds no arguments.
    if (ZEBEnv::isInfoLogOn()) {
      ZEBEnv::logInfo("ZEBHandler::getValue", __LINE__, "init=%d, key=%s", isInit() ? 1 : 0, printable(key));
    }
    ZEBDbManager* manager = guardedManager();
    if (manager == nullptr || !canAccess(subDbName, key)) return false;
    PerfScope scope("ZEBHandler::getValue");
    return manager->read(subDbName, key, buffer, dbType);
  });
}

bool ZEBHandler::setValue(const char* subDbName, const char* key, const char* value, bool immediate,
                          DbType dbType) {
  zebutil::UseScope use(gate_);
  if (!use) return false;
  return guardBoundary("ZEBHandler::setValue", __LINE__, false, [&] {
    // Values are passwords and tokens as often as not: the log shows their
    // length, never their bytes. The length is only measured when the line
    // goes out: a large value would otherwise be scanned on every write.
    if (ZEBEnv::isInfoLogOn()) {
      ZEBEnv::logInfo("ZEBHandler::setValue", __LINE__, "init=%d, key=%s, value length=%s", isInit() ? 1 : 0,
                      printable(key), valueLength(value).c_str());
    }
    ZEBDbManager* manager = guardedManager();
    if (manager == nullptr || !canAccess(subDbName, key)) return false;
    PerfScope scope("ZEBHandler::setValue");
    return manager->write(subDbName, key, value, immediate, dbType);
  });
}

bool ZEBHandler::remove(const char* subDbName, const char* key, bool immediate, DbType dbType) {
  zebutil::UseScope use(gate_);
  if (!use) return false;
  return guardBoundary("ZEBHandler::remove", __LINE__, false, [&] {
    ZEBDbManager* manager = guardedManager();
    if (manager == nullptr || !canAccess(subDbName, key)) return false;
    PerfScope scope("ZEBHandler::remove");
    return manager->remove(subDbName, key, immediate, dbType);
  });
}

void ZEBHandler::flushDb(DbType dbType) {
  zebutil::UseScope use(gate_);
  if (!use) return;
  guardBoundary("ZEBHandler::flushDb", __LINE__, [&] {
    ZEBDbManager* manager = guardedManager();
    if (manager == nullptr) return;
    PerfScope scope("ZEBHandler::flushDb");
    manager->flush(dbType);
  });
}

const char* ZEBHandler::getDbName(DbType dbType) {
  zebutil::UseScope use(gate_);
  if (!use) return nullptr;
  return guardBoundary<const char*>("ZEBHandler::getDbName", __LINE__, nullptr, [&]() -> const char* {
    ZEBDbManager* manager = guardedManager();
    return manager != nullptr ? manager->dbName(dbType) : nullptr;
  });
}

ReservedQueryResult ZEBHandler::reservedQuery() {
  return ReservedQueryResult{0, nullptr};
}

bool ZEBHandler::dropSubDb(const char* subDbName, DbType dbType) {
  zebutil::UseScope use(gate_);
  if (!use) return false;
  return guardBoundary("ZEBHandler::dropSubDb", __LINE__, false, [&] {
    ZEBDbManager* manager = guardedManager();
    if (manager == nullptr) return false;
    PerfScope scope("ZEBHandler::dropSubDb");
    return manager->dropSubDb(subDbName, dbType);
  });
}

bool ZEBHandler::multiWrite(const char* subDbName, IConfigs* pairs, bool allOrNothing, DbType dbType) {
  constexpr const char* kTag = "ZEBHandler::multiWrite";
  CopiedPairs copy;
  return copiedBatchSlot(
      kTag, __LINE__, [&] { return pairs == nullptr || copy.copyFrom(pairs, kTag); },
      [&](ZEBDbManager* manager) {
        return manager->multiWrite(subDbName, pairs != nullptr ? &copy : nullptr, allOrNothing, dbType);
      });
}

bool ZEBHandler::multiRemove(const char* subDbName, IStringList* keys, bool allOrNothing, DbType dbType) {
  constexpr const char* kTag = "ZEBHandler::multiRemove";
  CopiedKeys copy;
  return copiedBatchSlot(
      kTag, __LINE__, [&] { return keys == nullptr || copy.copyFrom(keys, kTag); },
      [&](ZEBDbManager* manager) {
        return manager->multiRemove(subDbName, keys != nullptr ? &copy : nullptr, allOrNothing, dbType);
      });
}

bool ZEBHandler::multiRead(const char* subDbName, IStringList* keys, IConfigs* out, bool allOrNothing,
                           DbType dbType) {
  return hostObjectSlot("ZEBHandler::multiRead", __LINE__, [&](ZEBDbManager* manager) {
    return manager->multiRead(subDbName, keys, out, allOrNothing, dbType);
  });
}

bool ZEBHandler::overWrite(const char* subDbName, OverwriteRequest* request, bool allOrNothing,
                           DbType dbType) {
  constexpr const char* kTag = "ZEBHandler::overWrite";
  CopiedOverwrite copy;
  return copiedBatchSlot(
      kTag, __LINE__, [&] { return request == nullptr || copy.copyFrom(*request, kTag); },
      [&](ZEBDbManager* manager) {
        return manager->overWrite(subDbName, request != nullptr ? copy.request() : nullptr, allOrNothing,
                                  dbType);
      });
}

bool ZEBHandler::subDbKeys(const char* subDbName, IStringList* out, DbType dbType) {
  if (out == nullptr) return false;
  return hostObjectSlot("ZEBHandler::subDbKeys", __LINE__,
                        [&](ZEBDbManager* manager) { return manager->subDbKeys(subDbName, out, dbType); });
}

bool ZEBHandler::hasFactoryConfigVerifier() {
  return verifier_.load(std::memory_order_acquire) != nullptr;
}

void ZEBHandler::setFactoryConfigVerifier(IFactoryConfigVerifier* verifier) {
  zebutil::UseScope use(gate_);
  if (!use) return;
  verifier_.store(verifier, std::memory_order_release);
}

void ZEBHandler::setFactoryConfigResetter(IFactoryConfigResetter* resetter) {
  zebutil::UseScope use(gate_);
  if (!use) return;
  resetter_.store(resetter, std::memory_order_release);
}

void ZEBHandler::backupNow() {
  zebutil::UseScope use(gate_);
  if (!use) return;
  // Works on the global handler's manager, whichever object it is called on,
  // and whether or not that handler is initialized.
  guardBoundary("ZEBHandler::backupNow", __LINE__, [] {
    if (HostCallScope::active()) {
      // The SDK call this callback runs in may hold the backup or the write
      // transaction: refused at once rather than waiting for itself.
      ZEBEnv::logError("ZEBHandler::backupNow", __LINE__, "backup refused inside an SDK callback");
      return;
    }
    ZEBDbManager* manager = currentDbManager();
    if (manager == nullptr) return;
    ZEBMishapMgr* mishap = manager->mishapMgr();
    if (mishap != nullptr && mishap->canBackup()) mishap->takeBackup();
  });
}

int32_t ZEBHandler::lastErrorCode() {
  return guardBoundary<int32_t>("ZEBHandler::lastErrorCode", __LINE__, 0,
                                [] { return static_cast<int32_t>(lastError().code); });
}

bool ZEBHandler::subDbNames(IStringList* out, DbType dbType) {
  if (out == nullptr) return false;
  return hostObjectSlot("ZEBHandler::subDbNames", __LINE__,
                        [&](ZEBDbManager* manager) { return manager->subDbNames(out, dbType); });
}

IWriteTxn* ZEBHandler::createWriteTxn(DbType dbType) {
  zebutil::UseScope use(gate_);
  if (!use) return nullptr;
  return guardBoundary<IWriteTxn*>("ZEBHandler::createWriteTxn", __LINE__, nullptr, [&]() -> IWriteTxn* {
    ZEBDbManager* manager = guardedManager();
    return manager != nullptr ? manager->createWriteTxn(dbType) : nullptr;
  });
}

bool ZEBHandler::clearByWriteTxn(IWriteTxn* txn, bool deleteSubDb) {
  zebutil::UseScope use(gate_);
  if (!use) return false;
  return guardBoundary("ZEBHandler::clearByWriteTxn", __LINE__, false, [&] {
    ZEBDbManager* manager = guardedManager();
    return manager != nullptr && manager->clearByWriteTxn(txn, deleteSubDb);
  });
}

bool ZEBHandler::setValueByWriteTxn(IWriteTxn* txn, const char* key, const char* value) {
  zebutil::UseScope use(gate_);
  if (!use) return false;
  return guardBoundary("ZEBHandler::setValueByWriteTxn", __LINE__, false, [&] {
    ZEBDbManager* manager = guardedManager();
    return manager != nullptr && manager->setValueByWriteTxn(txn, key, value);
  });
}

void ZEBHandler::releaseWriteTxn(IWriteTxn* txn) {
  zebutil::UseScope use(gate_);
  if (!use) return;
  guardBoundary("ZEBHandler::releaseWriteTxn", __LINE__, [&] {
    if (ZEBDbManager* manager = guardedManager()) manager->releaseWriteTxn(txn);
  });
}

void ZEBHandler::flushOnExit() {
  zebutil::UseScope use(gate_);
  if (!use) return;
  if (ZEBDbManager* manager = guardedManager()) manager->flushOnExit();
}

void ZEBHandler::uninit() {
  zebutil::UseScope use(gate_);
  if (!use) return;
  if (HostCallScope::active()) {
    // Closing the store under the SDK call this callback runs in would free
    // what that call is using.
    ZEBEnv::logError("ZEBHandler::uninit", __LINE__, "uninit refused inside an SDK callback");
    return;
  }
  initialized_.store(false, std::memory_order_release);
  guardBoundary("ZEBHandler::uninit", __LINE__, [this] {
    if (ZEBDbManager* manager = getDbManager()) manager->uninit();
  });
  ZEBEnv::clearLogFunc();
  clearPerfFuncs();
}

}  // namespace zebsdk
