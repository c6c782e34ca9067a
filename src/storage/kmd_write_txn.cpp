#include "storage/kmd_write_txn.h"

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
  if (currentElseForget() && db_ != nullptr) db_->untrackWriteTxn(this);  // else dropped the dead transaction
  name_.clear();
  txn_.reset();  // commits what is still open
  subDb_.reset();
}

bool KMDdbWriteTxn::currentElseForget() {
  const bool same = generation_ && generation_->load(std::memory_order_acquire) == createdAt_;
  if (!same) {
    if (txn_) txn_->forgetEngineTxn();
    env_ = nullptr;
    db_ = nullptr;
  }
  return same;
}

bool KMDdbWriteTxn::usableTxn() {
  return currentElseForget() && active_ && txn_ != nullptr;
}

bool KMDdbWriteTxn::begin(const char* subDbName) {
  if (active_ && currentElseForget()) {
    status_ = kReady;
    return true;
  }
  if (subDbName == nullptr) {
    status_ = kNullName;
    return false;
  }
  name_ = subDbName;
  if (!currentElseForget() || db_ == nullptr || env_ == nullptr) {
    status_ = kNoDatabase;
    lastResult_ = WriteResult::failed();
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
  active_ = txn_->openTable(subDb_->name(), MDBX_CREATE);
  if (!active_) {
    // A begin that failed says why; a table that would not open is a failure.
    lastResult_ = txn_->isOpen() ? WriteResult::failed(txn_->table()->openRc()) : txn_->beginResult();
    status_ = kOpenFailed;
    return false;
  }
  lastResult_ = WriteResult::ok();
  status_ = kReady;
  return true;
}

bool KMDdbWriteTxn::noteResult(bool ok) {
  lastResult_ = ok ? WriteResult::ok() : txn_->dataFailure();
  return ok;
}

void KMDdbWriteTxn::endForClose() {
  if (txn_ && txn_->isOpen() && owner_ == std::this_thread::get_id()) txn_->commit();
}

bool KMDdbWriteTxn::commit() {
  if (!usableTxn()) return false;
  return noteResult(txn_->commit());
}

bool KMDdbWriteTxn::abort() {
  if (!usableTxn()) return false;
  return txn_->abort();
}

bool KMDdbWriteTxn::put(const char* key, const char* value) {
  if (!usableTxn()) return false;
  return noteResult(txn_->setValue(KMdVal(key), KMdVal(value), 0));
}

bool KMDdbWriteTxn::clear(bool deleteSubDb) {
  if (!usableTxn()) return false;
  return noteResult(deleteSubDb ? txn_->dropDb() : txn_->emptyDb());
}

}  // namespace zebsdk
