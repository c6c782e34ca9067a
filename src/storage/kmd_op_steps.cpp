#include "storage/kmd_op_steps.h"

#include "env/zeb_env.h"
#include "storage/kdatabase.h"
#include "storage/kmd_env.h"
#include "storage/kmd_txn.h"

namespace zebsdk {

bool usable(KMdEnv* env) {
  return env != nullptr && env->isOpened();
}

std::unique_ptr<KMdReadOnlyTxn> openReadTable(KMdEnv* env, const std::string& name) {
  if (!usable(env)) return nullptr;
  auto txn = env->createReadOnlyTxn();
  if (!txn->openTable(name, 0)) return nullptr;
  return txn;
}

bool beginReadTable(KMdEnv* env, const char* name, KMdReadOnlyTxn& txn) {
  if (!usable(env)) return false;
  txn.begin(env, nullptr, MDBX_TXN_RDONLY);
  return txn.openTableNamed(name, 0);
}

std::unique_ptr<KMdReadWriteTxn> openWriteTable(KMdEnv* env, const std::string& name) {
  if (!usable(env)) {
    setLastWriteStatus(WriteStatus::Failed);
    return nullptr;
  }
  auto txn = env->createReadWriteTxn();
  if (!txn->isOpen()) return nullptr;  // the begin set Busy or Failed
  if (!txn->openTable(name, MDBX_CREATE)) {
    setLastWriteStatus(WriteStatus::Failed);
    return nullptr;
  }
  return txn;
}

bool finishWrite(KMdReadWriteTxn& txn, const char* tag, uint32_t site, const char* commitError) {
  if (txn.commit()) {
    setLastWriteStatus(WriteStatus::Ok);
    return true;
  }
  setLastWriteStatus(WriteStatus::Failed);
  ZEBEnv::logError(tag, static_cast<int32_t>(site), "%s", commitError);
  return false;
}

void abortWrite(KMdReadWriteTxn& txn) {
  txn.abort();
  setLastWriteStatus(WriteStatus::Failed);
}

}  // namespace zebsdk
