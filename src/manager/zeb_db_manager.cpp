// ZEBDbManager: construction, shutdown and the operations routed to the
// database object. Only DbType 0, the one store, is served.

#include "manager/zeb_db_manager.h"

#include <system_error>

#include "env/perf_scope.h"
#include "env/zeb_env.h"
#include "manager/zeb_timer.h"
#include "recovery/zeb_mishap_mgr.h"
#include "storage/kmd_db.h"

namespace zebsdk {
namespace {

// Every routed operation passes the same gate: the type must be 0 and the database must exist, or
// the call ends with false, null or nothing and leaves its arguments untouched. What passes goes
// to the database object with no lock taken here, so the gate relies on db_ not being replaced or
// freed while host threads call. Shutdown runs the other way round, from the timer through the
// flush and the close to the process marker.
constexpr DbType kStoreDbType = 0;

}  // namespace

ZEBDbManager::ZEBDbManager() = default;

// uninit still uses the timer, the mishap manager and the database, so it runs before any of them
// goes. mdDb_ points into the object db_ owns and is cleared before that object is freed.
ZEBDbManager::~ZEBDbManager() {
  uninit();
  timer_.reset();
  mishapMgr_.reset();
  mdDb_ = nullptr;
  db_.reset();
}

void ZEBDbManager::uninit() {
  if (timer_) {
    try {
      // Returns only after a task run in progress has ended, so the flush and the close below
      // never overlap a maintenance run. On a repeated call the timer has no worker left and
      // returns at once.
      timer_->stop();
    } catch (const std::system_error& e) {
      // Only a stop from the maintenance thread itself gets here; the SDK
      // never does that, and the exception must not reach the host.
      ZEBEnv::logError("ZEBDbManager::uninit", __LINE__, "timer stop failed: %s", e.what());
    }
  }
  // mdDb_ is null when the database is of another concrete type, as a test's may be; such a
  // database gets the plain flush.
  if (mdDb_) {
    mdDb_->flushAllFinal();
  } else if (db_) {
    db_->flushAll();
  }
  if (mishapMgr_) mishapMgr_->finishBackup();
  if (db_) db_->closeDb();
  // Released only now: until the files are closed this process still uses
  // the database, and another process must not take it for gone.
  if (mishapMgr_) mishapMgr_->releaseProcessMutex();
}

void ZEBDbManager::flushOnExit() {
  if (!mdDb_) {
    if (db_) db_->flushAll();
    return;
  }
  mdDb_->flushAllFinal();
  // Counted after the final flush, so it holds only what that flush left behind. The entries are
  // reported and not retried, and the plain flush above reports nothing.
  const size_t left = mdDb_->pendingCount();
  if (left > 0) {
    ZEBEnv::logError("ZEBDbManager::flushOnExit", __LINE__,
                     "process ending: %zu buffered entries could not be written", left);
  }
}

// The former database is destroyed by the assignment, so pointers taken from database() before
// this call must not be used after it. With a database that is not a KMdDb the cast gives null,
// and tryWriteData then skips its read-only check.
void ZEBDbManager::setDatabaseForTest(std::unique_ptr<KDataBase> db) {
  db_ = std::move(db);
  mdDb_ = dynamic_cast<KMdDb*>(db_.get());
}

void ZEBDbManager::setOpenStateForTest(int64_t startMs, int64_t endMs, bool opening) {
  openStartMs_.store(startMs, std::memory_order_release);
  openEndMs_.store(endMs, std::memory_order_release);
  // Stored last: a thread that reads this value through isOpening() also sees both times set
  // above.
  opening_.store(opening, std::memory_order_release);
}

bool ZEBDbManager::read(const char* subDbName, const char* key, ConfigBuffer* buffer, DbType dbType) {
  PerfScope scope("ZEBDbManager::read");
  // A refusal here looks the same to the caller as a false from the database.
  if (dbType != kStoreDbType || !db_) return false;
  return db_->getValue(subDbName, key, buffer);
}

bool ZEBDbManager::write(const char* subDbName, const char* key, const char* value, bool immediate,
                         DbType dbType) {
  PerfScope scope("ZEBDbManager::write");
  if (dbType != kStoreDbType || !db_) return false;
  return db_->setValue(subDbName, key, value, immediate);
}

bool ZEBDbManager::remove(const char* subDbName, const char* key, bool immediate, DbType dbType) {
  PerfScope scope("ZEBDbManager::remove");
  if (dbType != kStoreDbType || !db_) return false;
  return db_->remove(subDbName, key, immediate);
}

bool ZEBDbManager::dropSubDb(const char* subDbName, DbType dbType) {
  PerfScope scope("ZEBDbManager::dropSubDb");
  if (dbType != kStoreDbType || !db_) return false;
  return db_->dropSubDb(subDbName);
}

bool ZEBDbManager::multiWrite(const char* subDbName, IConfigs* pairs, bool allOrNothing, DbType dbType) {
  PerfScope scope("ZEBDbManager::multiWrite");
  if (dbType != kStoreDbType || !db_) return false;
  return db_->multiWrite(subDbName, pairs, allOrNothing);
}

bool ZEBDbManager::multiRemove(const char* subDbName, IStringList* keys, bool allOrNothing, DbType dbType) {
  PerfScope scope("ZEBDbManager::multiRemove");
  if (dbType != kStoreDbType || !db_) return false;
  return db_->multiRemove(subDbName, keys, allOrNothing);
}

bool ZEBDbManager::multiRead(const char* subDbName, IStringList* keys, IConfigs* out, bool allOrNothing,
                             DbType dbType) {
  PerfScope scope("ZEBDbManager::multiRead");
  if (dbType != kStoreDbType || !db_) return false;
  return db_->multiRead(subDbName, keys, out, allOrNothing);
}

bool ZEBDbManager::overWrite(const char* subDbName, OverwriteRequest* request, bool allOrNothing,
                             DbType dbType) {
  PerfScope scope("ZEBDbManager::overWrite");
  if (dbType != kStoreDbType || !db_) return false;
  return db_->overwrite(subDbName, request, allOrNothing);
}

bool ZEBDbManager::subDbNames(IStringList* out, DbType dbType) {
  PerfScope scope("ZEBDbManager::subDbNames");
  if (dbType != kStoreDbType || !db_) return false;
  return db_->subDbNames(out);
}

bool ZEBDbManager::subDbKeys(const char* subDbName, IStringList* out, DbType dbType) {
  PerfScope scope("ZEBDbManager::subDbKeys");
  if (dbType != kStoreDbType || !db_) return false;
  return db_->subDbKeys(subDbName, out);
}

void ZEBDbManager::flush(DbType dbType) {
  if (dbType != kStoreDbType || !db_) return;
  db_->flushAll();
}

const char* ZEBDbManager::dbName(DbType dbType) {
  if (dbType != kStoreDbType || !db_) return nullptr;
  return db_->dbName();
}

IWriteTxn* ZEBDbManager::createWriteTxn(DbType dbType) {
  if (dbType != kStoreDbType || !db_) return nullptr;
  return db_->createWriteTxn();
}

bool ZEBDbManager::clearByWriteTxn(IWriteTxn* txn, bool deleteSubDb) {
  // The type comes from the transaction itself, so the null check has to stand first. A
  // transaction of type 1, for example, is refused before the database sees it.
  if (!txn || txn->dbType() != kStoreDbType || !db_) return false;
  return db_->clearByWriteTxn(txn, deleteSubDb);
}

bool ZEBDbManager::setValueByWriteTxn(IWriteTxn* txn, const char* key, const char* value) {
  if (!txn || txn->dbType() != kStoreDbType || !db_) return false;
  return db_->setValueByWriteTxn(txn, key, value);
}

void ZEBDbManager::releaseWriteTxn(IWriteTxn* txn) {
  if (!txn || txn->dbType() != kStoreDbType || !db_) return;
  db_->releaseWriteTxn(txn);
}

StepResult ZEBDbManager::checkDbWritable() {
  if (!db_) return StepResult::failedBecause("no database");
  StepResult probe = probeWritability();
  // isValid is asked after the probe and alone decides success: a failed probe on a database that
  // still counts as valid gives ok.
  if (db_->isValid()) return StepResult::ok();
  // Reached only when the database is not valid. A failed probe passes on its own reason; a probe
  // that succeeded has none, so the general one is given.
  return probe ? StepResult::failedBecause("the database is not valid") : std::move(probe);
}

}  // namespace zebsdk
