#include "storage/kmd_write_txn.h"

#include "storage/kdatabase.h"
#include "storage/kmd_db.h"
#include "storage/kmd_sub_database.h"
#include "storage/kmd_txn.h"

namespace zebsdk {

KMDdbWriteTxn::KMDdbWriteTxn(KMdDb* db, KMdEnv* env, std::shared_ptr<const KMdDbGeneration> generation)
    : db_(db),
      env_(env),
      generation_(std::move(generation)),
      createdAt_(generation_ ? generation_->load(std::memory_order_acquire) : 0) {}

KMDdbWriteTxn::~KMDdbWriteTxn() {
  if (current() && db_ != nullptr) db_->untrackWriteTxn(this);  // else dropped the dead transaction
  name_.clear();
  txn_.reset();  // commits what is still open
  subDb_.reset();
}

bool KMDdbWriteTxn::current() {
  const bool same = generation_ && generation_->load(std::memory_order_acquire) == createdAt_;
  if (!same) {
    if (txn_) txn_->forgetEngineTxn();
    env_ = nullptr;
    db_ = nullptr;
  }
  return same;
}

bool KMDdbWriteTxn::usableTxn() {
  return current() && active_ && txn_ != nullptr;
}

bool KMDdbWriteTxn::begin(const char* subDbName) {
  if (active_ && current()) {
    status_ = kReady;
    return true;
  }
  if (subDbName == nullptr) {
    status_ = kNullName;
    return false;
  }
  name_ = subDbName;
  if (!current() || db_ == nullptr || env_ == nullptr) {
    status_ = kNoDatabase;
    setLastWriteStatus(WriteStatus::Failed);
    return false;
  }
  txn_ = std::make_unique<KMdReadWriteTxn>();
  subDb_ = db_->getSubDb(subDbName);
  if (!subDb_) {
    status_ = kNoSubDatabase;
    return false;
  }
  owner_ = std::this_thread::get_id();
  txn_->begin(env_, nullptr, MDBX_TXN_TRY);
  const bool begun = txn_->isOpen();
  active_ = txn_->openTable(subDb_->name(), MDBX_CREATE);
  if (!active_) {
    if (begun) setLastWriteStatus(WriteStatus::Failed);  // else the begin said why
    status_ = kOpenFailed;
    return false;
  }
  setLastWriteStatus(WriteStatus::Ok);
  status_ = kReady;
  return true;
}

void KMDdbWriteTxn::endForClose() {
  if (txn_ && txn_->isOpen() && owner_ == std::this_thread::get_id()) txn_->commit();
}

bool KMDdbWriteTxn::commit() {
  if (!usableTxn()) return false;
  const bool ok = txn_->commit();
  setLastWriteStatus(ok ? WriteStatus::Ok : WriteStatus::Failed);
  return ok;
}

bool KMDdbWriteTxn::abort() {
  if (!usableTxn()) return false;
  return txn_->abort();
}

bool KMDdbWriteTxn::put(const char* key, const char* value) {
  if (!usableTxn()) return false;
  const bool ok = txn_->setValue(KMdVal(key), KMdVal(value), 0);
  setLastWriteStatus(ok ? WriteStatus::Ok : WriteStatus::Failed);
  return ok;
}

bool KMDdbWriteTxn::clear(bool deleteSubDb) {
  if (!usableTxn()) return false;
  const bool ok = deleteSubDb ? txn_->dropDb() : txn_->emptyDb();
  setLastWriteStatus(ok ? WriteStatus::Ok : WriteStatus::Failed);
  return ok;
}

}  // namespace zebsdk
