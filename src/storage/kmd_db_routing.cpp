// KMdDb operations that route to a sub-database or to a write handle.
#include <string>

#include "storage/kmd_db.h"
#include "storage/kmd_env.h"
#include "storage/kmd_sub_database.h"
#include "storage/kmd_write_txn.h"
#include "util/rw_mutex.h"
#include "util/use_gate.h"

namespace zebsdk {

// A closed gate, a missing environment, a null argument and a failed read all come back as the
// same false, so the caller cannot tell a missing key from a closed store here.
bool KMdDb::getValue(const char* subDbName, const char* key, ConfigBuffer* buffer) {
  zebutil::UseScope inside(gate_);
  // The gate is tested first because closeDb resets env_ once the gate has drained: env_ may be
  // touched only by a thread that got inside. The empty name is refused here because this path
  // skips getSubDb, which refuses it for the other operations.
  if (!inside || !isEnvUsable() || subDbName == nullptr || *subDbName == '\0' || key == nullptr ||
      buffer == nullptr) {
    return false;
  }
  // A read needs only the name: it bypasses the registry, whose lock and
  // shared counts every reader would otherwise write (a read leaves no
  // state in a sub-database object, so registering it changes nothing).
  return KMdDbSubDatabase::readValue(env_.get(), subDbName, key, buffer).isOk();
}

bool KMdDb::setValue(const char* subDbName, const char* key, const char* value, bool immediate) {
  return writeValue(subDbName, key, value, immediate).isOk();
}

// Same path as setValue with immediate set, but the whole WriteResult reaches the caller instead
// of being reduced to a bool.
WriteResult KMdDb::setValueNow(const char* subDbName, const char* key, const char* value) {
  return writeValue(subDbName, key, value, true);
}

// Call it inside the gate, since it reads env_. With no environment it answers false, so callers
// check isEnvUsable first.
bool KMdDb::refusedAsView() const {
  if (!env_ || !env_->isReadOnlyView()) return false;
  static_cast<void>(env_->refuseWrite());
  return true;
}

// A null key stops here, while a null value is passed on to the sub-database. An empty name gets
// no sub-database from getSubDb and fails too.
WriteResult KMdDb::writeValue(const char* subDbName, const char* key, const char* value, bool immediate) {
  zebutil::UseScope inside(gate_);
  if (!inside || !isEnvUsable() || subDbName == nullptr || key == nullptr) return WriteResult::failed();
  // Calls refuseWrite directly, as refusedAsView would drop the code that the WriteResult has to
  // carry.
  if (env_->isReadOnlyView()) return WriteResult::failed(env_->refuseWrite());
  auto subDb = getSubDb(subDbName);
  if (!subDb) return WriteResult::failed();
  return subDb->setValue(env_.get(), key, value, immediate);
}

bool KMdDb::remove(const char* subDbName, const char* key, bool immediate) {
  zebutil::UseScope inside(gate_);
  if (!inside || !isEnvUsable() || subDbName == nullptr || key == nullptr) return false;
  // Comes before getSubDb, so a refused write does not register a new name.
  if (refusedAsView()) return false;
  auto subDb = getSubDb(subDbName);
  return subDb && subDb->remove(env_.get(), key, immediate).isOk();
}

bool KMdDb::dropSubDb(const char* subDbName) {
  zebutil::UseScope inside(gate_);
  if (!inside || !isEnvUsable() || subDbName == nullptr) return false;
  if (refusedAsView()) return false;
  auto subDb = getSubDb(subDbName);
  return subDb && subDb->dropDbi(env_.get()).isOk();
}

bool KMdDb::multiWrite(const char* subDbName, IConfigs* pairs, bool allOrNothing) {
  zebutil::UseScope inside(gate_);
  if (!inside || !isEnvUsable() || subDbName == nullptr) return false;
  if (refusedAsView()) return false;
  auto subDb = getSubDb(subDbName);
  return subDb && subDb->multiWrite(env_.get(), pairs, allOrNothing).isOk();
}

bool KMdDb::multiRemove(const char* subDbName, IStringList* keys, bool allOrNothing) {
  zebutil::UseScope inside(gate_);
  if (!inside || !isEnvUsable() || subDbName == nullptr) return false;
  if (refusedAsView()) return false;
  auto subDb = getSubDb(subDbName);
  return subDb && subDb->multiRemove(env_.get(), keys, allOrNothing).isOk();
}

// No view check, as a read-only view still serves reads. Unlike getValue it goes through the
// registry, so a first read of a name registers it.
bool KMdDb::multiRead(const char* subDbName, IStringList* keys, IConfigs* out, bool allOrNothing) {
  zebutil::UseScope inside(gate_);
  if (!inside || !isEnvUsable() || subDbName == nullptr) return false;
  auto subDb = getSubDb(subDbName);
  return subDb && subDb->multiRead(env_.get(), keys, out, allOrNothing);
}

bool KMdDb::overwrite(const char* subDbName, OverwriteRequest* request, bool allOrNothing) {
  zebutil::UseScope inside(gate_);
  if (!inside || !isEnvUsable() || subDbName == nullptr) return false;
  if (refusedAsView()) return false;
  auto subDb = getSubDb(subDbName);
  return subDb && subDb->overwrite(env_.get(), request, allOrNothing).isOk();
}

bool KMdDb::subDbKVs(const char* subDbName, IConfigs* out) {
  zebutil::UseScope inside(gate_);
  if (!inside || !isEnvUsable() || subDbName == nullptr) return false;
  auto subDb = getSubDb(subDbName);
  return subDb && subDb->subDbKVs(env_.get(), out);
}

bool KMdDb::subDbKeys(const char* subDbName, IStringList* out) {
  zebutil::UseScope inside(gate_);
  if (!inside || !isEnvUsable() || subDbName == nullptr) return false;
  auto subDb = getSubDb(subDbName);
  return subDb && subDb->subDbKeys(env_.get(), out);
}

IWriteTxn* KMdDb::createWriteTxn() {
  // A handle made while the store is closed holds no environment.
  zebutil::UseScope inside(gate_);
  // The gate scope ends with this call but the handle lives on; its generation mark is how it
  // later learns that the environment has gone.
  auto handle = std::make_unique<KMDdbWriteTxn>(this, inside ? env_.get() : nullptr, generation_.mark());
  zebutil::WriterMutexLock lock(handlesLock_);
  // Tracked so that closeDb can end the handle before it drops the environment.
  handles_.insert(handle.get());
  return handle.release();
}

// Takes handlesLock_, so the caller must not hold it. Erasing a handle that closeDb has already
// swapped out of the set does nothing.
void KMdDb::untrackWriteTxn(KMDdbWriteTxn* txn) {
  zebutil::WriterMutexLock lock(handlesLock_);
  handles_.erase(txn);
}

// A null, a handle of another class and a handle made by another KMdDb all give null, so no
// operation runs on a different database's handle under this one's gate. The txn must not have
// been released yet, because the cast reads the object.
KMDdbWriteTxn* KMdDb::ownHandle(IWriteTxn* txn) const {
  auto* handle = dynamic_cast<KMDdbWriteTxn*>(txn);
  return handle != nullptr && handle->database() == this ? handle : nullptr;
}

bool KMdDb::clearByWriteTxn(IWriteTxn* txn, bool deleteSubDb) {
  zebutil::UseScope inside(gate_);
  if (!inside) return false;
  KMDdbWriteTxn* handle = ownHandle(txn);
  return handle != nullptr && handle->clear(deleteSubDb);
}

bool KMdDb::setValueByWriteTxn(IWriteTxn* txn, const char* key, const char* value) {
  zebutil::UseScope inside(gate_);
  if (!inside) return false;
  KMDdbWriteTxn* handle = ownHandle(txn);
  return handle != nullptr && handle->put(key, value);
}

// Enters no gate, so a handle can still be released after the store has closed. Null is accepted
// and does nothing.
void KMdDb::releaseWriteTxn(IWriteTxn* txn) {
  delete txn;
}

}  // namespace zebsdk
