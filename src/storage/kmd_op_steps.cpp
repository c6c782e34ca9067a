/*
 * Opens a table inside a transaction and turns the way it ends into a result. A read gets its
 * transaction only once the table is open. A write goes from openWriteTable through the caller's
 * step to finishWrite or abortWrite, and both take a failure's cause from the transaction itself.
 */
#include "storage/kmd_op_steps.h"

#include "env/zeb_env.h"
#include "storage/kmd_damage.h"
#include "storage/kmd_env.h"
#include "storage/kmd_txn.h"

namespace zebsdk {

ReadResult readFailure(int code) {
  if (code == MDBX_NOTFOUND) return ReadResult::notFound(code);
  if (isCorruptionCode(code)) return ReadResult::damaged(code);
  if (code == MDBX_BUSY) return ReadResult::busy(code);
  return ReadResult::failed(code);
}

std::unique_ptr<KMdReadOnlyTxn> openReadTable(KMdEnv* env, const std::string& name) {
  if (!usable(env)) return nullptr;
  auto txn = env->createReadOnlyTxn();
  if (!txn->openTable(name, 0)) return nullptr;
  return txn;
}

bool beginReadTable(KMdEnv* env, const char* name, KMdReadOnlyTxn& txn) {
  if (!usable(env)) return false;
  // The outcome of begin is not tested here, so a failed begin has to show as a failed
  // openTableNamed.
  txn.begin(env, nullptr, MDBX_TXN_RDONLY);
  return txn.openTableNamed(name, 0);
}

WriteTable openWriteTable(KMdEnv* env, const std::string& name) {
  if (!usable(env)) return {nullptr, WriteResult::failed()};
  auto txn = env->createReadWriteTxn();
  if (!txn->isOpen()) return {nullptr, txn->beginResult()};
  if (!txn->openTable(name, MDBX_CREATE)) {
    // Read while txn still lives, since returning destroys it; without a table object the code is
    // 0.
    const int code = txn->table() != nullptr ? txn->table()->openRc() : 0;
    return {nullptr, WriteResult::failed(code)};
  }
  return {std::move(txn), WriteResult::ok()};
}

WriteResult commitWrite(KMdReadWriteTxn& txn) {
  return txn.commit() ? WriteResult::ok() : txn.dataFailure();
}

WriteResult finishWrite(KMdReadWriteTxn& txn, const char* tag, uint32_t site, const char* commitError) {
  const WriteResult committed = commitWrite(txn);
  if (!committed.isOk()) ZEBEnv::logError(tag, static_cast<int32_t>(site), "%s", commitError);
  return committed;
}

WriteResult abortWrite(KMdReadWriteTxn& txn) {
  txn.abort();
  // Asked after the abort, so the step's failure must outlast it.
  return txn.dataFailure();
}

}  // namespace zebsdk
