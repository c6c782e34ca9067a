/*
 * Runs one host-paced write transaction on one sub-database. Begin makes the engine transaction
 * and opens the table; put, clear and commit then go through it and leave their outcome in
 * lastResult_. Each of these steps, like abort, first compares the handle's generation mark with
 * the database's, so a dead engine transaction is let go before anything could reach it.
 */
#include "storage/kmd_write_txn.h"

#include "storage/kmd_db.h"
#include "storage/kmd_sub_database.h"
#include "storage/kmd_txn.h"

namespace zebsdk {

KMDdbWriteTxn::KMDdbWriteTxn(KMdDb* db, KMdEnv* env, KMdDbGeneration::Mark madeIn)
    : db_(db), env_(env), madeIn_(std::move(madeIn)) {}

KMDdbWriteTxn::~KMDdbWriteTxn() {
  // The check must come before txn_.reset(): it detaches a dead transaction, which the reset would
  // otherwise try to commit.
  if (currentElseForget() && db_ != nullptr) db_->untrackWriteTxn(this);  // else dropped the dead transaction
  name_.clear();
  txn_.reset();  // commits what is still open
  subDb_.reset();
}

bool KMDdbWriteTxn::currentElseForget() {
  if (madeIn_.isCurrent()) return true;
  if (txn_) txn_->forgetEngineTxn();
  env_ = nullptr;
  db_ = nullptr;
  return false;
}

bool KMDdbWriteTxn::usableTxn() {
  // The generation check stands first so that a stale handle lets go of its transaction even when
  // it was never active.
  return currentElseForget() && active_ && txn_ != nullptr;
}

bool KMDdbWriteTxn::begin(const char* subDbName) {
  if (active_ && currentElseForget()) return settle(kReady);
  // Tested before the database, so a null name on a stale handle gives status 2, not 1.
  if (subDbName == nullptr) return settle(kNullName);
  name_ = subDbName;
  if (!currentElseForget() || db_ == nullptr || env_ == nullptr) {
    lastResult_ = WriteResult::failed();
    return settle(kNoDatabase);
  }
  txn_ = std::make_unique<KMdReadWriteTxn>();
  subDb_ = db_->getSubDb(subDbName);
  if (!subDb_) return settle(kNoSubDatabase);
  owner_ = std::this_thread::get_id();
  txn_->begin(env_, nullptr, MDBX_TXN_TRY);
  active_ = txn_->openTable(subDb_->name(), MDBX_CREATE);
  lastResult_ = openOutcome();
  return settle(active_ ? kReady : kOpenFailed);
}

bool KMDdbWriteTxn::settle(uint32_t status) {
  status_ = status;
  return status == kReady;
}

WriteResult KMDdbWriteTxn::openOutcome() const {
  // Code 0 here means that no table object exists to give one.
  if (active_) return WriteResult::ok();
  // A begin that failed says why; a table that would not open is a failure.
  if (!txn_->isOpen()) return txn_->beginResult();
  return WriteResult::failed(txn_->table() != nullptr ? txn_->table()->openRc() : 0);
}

bool KMDdbWriteTxn::noteResult(bool ok) {
  lastResult_ = ok ? WriteResult::ok() : txn_->dataFailure();
  return ok;
}

void KMDdbWriteTxn::endForClose() {
  // The close goes on whatever the commit answers (a failure is logged).
  if (txn_ && txn_->isOpen() && owner_ == std::this_thread::get_id()) static_cast<void>(txn_->commit());
}

bool KMDdbWriteTxn::commit() {
  if (!usableTxn()) return false;
  return noteResult(txn_->commit());
}

bool KMDdbWriteTxn::abort() {
  if (!usableTxn()) return false;
  // Unlike commit, this leaves lastResult_ as the previous step set it.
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
