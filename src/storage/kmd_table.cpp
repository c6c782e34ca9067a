#include "storage/kmd_table.h"

#include "storage/kmd_error.h"

namespace zebsdk {

bool KMdTable::createTable(MDBX_env* env, MDBX_txn* txn, const std::string& name, uint32_t flags) {
  if (env == nullptr && txn == nullptr) return false;
  MDBX_dbi dbi = 0;
  const int rc =
      mdbx_dbi_open(txn, name.empty() ? nullptr : name.c_str(), static_cast<MDBX_db_flags_t>(flags), &dbi);
  openRc_ = rc;
  if (rc != MDBX_SUCCESS) {
    reportEngineError("KMdTable::createTable", __LINE__, "Unable to open named database: rc=", rc);
    return false;
  }
  dbi_ = static_cast<int32_t>(dbi);
  return true;
}

void KMdTable::closeTable(MDBX_env* env) {
  if (isValid() && env != nullptr) {
    const int rc = mdbx_dbi_close(env, static_cast<MDBX_dbi>(dbi_));
    if (rc != MDBX_SUCCESS) {
      reportEngineError("KMdTable::closeTable", __LINE__, "Unable to close named database: rc=", rc);
    }
  }
  dbi_ = kInvalid;
}

}  // namespace zebsdk
