#include "storage/kmd_table.h"

#include <string>

#include <zebsdk/client/log_markers.h>

#include "env/zeb_env.h"
#include "storage/kmd_env.h"
#include "storage/kmd_error.h"
#include "storage/table_limits.h"
#include "util/use_gate.h"

namespace zebsdk {

namespace {

// The engine keeps a table's handle for the whole environment and finds it
// by name, so a handle outlives its table when another process drops the
// table: the handle's first use then fails with MDBX_BAD_DBI (until the
// environment is opened again), and an open with MDBX_CREATE hands back the
// stale handle instead of making the table. Asking the handle's statistics
// is that first use (the operation that follows does not repeat the
// engine's lookup of the table): a stale handle found here is a missing
// table for a read, and for a write (this process's only writer) is closed
// and opened again, which makes the table anew. The engine serialises the
// close with every open of a handle, as for this process's own drops.
// The limit on the store's tables holds for all processes together: a table
// is made only inside a write transaction, which holds the engine's writer
// lock, after the catalogue (the main table, whose entries are the tables)
// was counted there. An existing table opens as before.
int openWithinLimit(MDBX_txn* txn, const char* name, MDBX_db_flags_t flags, MDBX_dbi* dbi) {
  if (name == nullptr || (flags & MDBX_CREATE) == 0) return mdbx_dbi_open(txn, name, flags, dbi);
  int rc = mdbx_dbi_open(txn, name, static_cast<MDBX_db_flags_t>(flags & ~MDBX_CREATE), dbi);
  if (rc != MDBX_NOTFOUND) return rc;
  MDBX_dbi main = 0;  // the main table's handle is the engine's own: it takes no slot
  rc = mdbx_dbi_open(txn, nullptr, MDBX_DB_ACCEDE, &main);
  MDBX_stat catalogue;
  if (rc == MDBX_SUCCESS) rc = mdbx_dbi_stat(txn, main, &catalogue, sizeof(catalogue));
  if (rc != MDBX_SUCCESS) return rc;
  if (catalogue.ms_entries >= static_cast<uint64_t>(kMaxTables)) {
    ZEBEnv::logError("KMdTable::createTable", __LINE__,
                     "sub-database %s not created: the store holds %llu sub-databases, %s%d", name,
                     static_cast<unsigned long long>(catalogue.ms_entries), client::detail::kMarkLimit,
                     kMaxTables);
    return MDBX_DBS_FULL;
  }
  return mdbx_dbi_open(txn, name, flags, dbi);
}

// Closes a handle inside an exclusive section of the environment's gate;
// MDBX_BUSY when other threads stayed inside too long.
int closeHandle(MDBX_env* env, MDBX_dbi dbi) {
  auto* owner = static_cast<KMdEnv*>(mdbx_env_get_userctx(env));
  zebutil::ExclusiveUse alone(owner != nullptr ? owner->useGate() : nullptr, KMdEnv::kHandleCloseWait);
  if (!alone) {
    ZEBEnv::logError("KMdTable::closeTable", __LINE__,
                     "table handle %u kept: other threads stayed inside the store",
                     static_cast<unsigned>(dbi));
    return MDBX_BUSY;
  }
  return mdbx_dbi_close(env, dbi);
}

int openCurrent(MDBX_env* env, MDBX_txn* txn, const char* name, MDBX_db_flags_t flags, MDBX_dbi* dbi) {
  int rc = openWithinLimit(txn, name, flags, dbi);
  if (rc != MDBX_SUCCESS || name == nullptr) return rc;
  MDBX_stat stat;
  if (mdbx_dbi_stat(txn, *dbi, &stat, sizeof(stat)) != MDBX_BAD_DBI) return MDBX_SUCCESS;
  const bool writes = (static_cast<unsigned>(mdbx_txn_flags(txn)) & MDBX_TXN_RDONLY) == 0;
  if (writes && env != nullptr && closeHandle(env, *dbi) == MDBX_BUSY) return MDBX_BUSY;
  // A reader's handle may also have been closed and opened again by this
  // process's writer meanwhile: the open below finds the new one.
  rc = openWithinLimit(txn, name, flags, dbi);
  if (rc != MDBX_SUCCESS) return rc;
  return mdbx_dbi_stat(txn, *dbi, &stat, sizeof(stat)) == MDBX_BAD_DBI ? MDBX_NOTFOUND : MDBX_SUCCESS;
}

}  // namespace

bool KMdTable::createTable(MDBX_env* env, MDBX_txn* txn, const char* name, uint32_t flags) {
  if (env == nullptr && txn == nullptr) return false;
  MDBX_dbi dbi = 0;
  const int rc = openCurrent(env, txn, name != nullptr && *name != '\0' ? name : nullptr,
                             static_cast<MDBX_db_flags_t>(flags), &dbi);
  openRc_ = rc;
  if (rc != MDBX_SUCCESS) {
    reportEngineCode("KMdTable::createTable", __LINE__, "Unable to open named database: ", rc);
    return false;
  }
  dbi_ = static_cast<int32_t>(dbi);
  return true;
}

void KMdTable::closeTable(MDBX_env* env) {
  if (isValid() && env != nullptr) {
    const int rc = closeHandle(env, static_cast<MDBX_dbi>(dbi_));
    if (rc != MDBX_SUCCESS) {
      reportEngineCode("KMdTable::closeTable", __LINE__, "Unable to close named database: ", rc);
    }
  }
  dbi_ = kInvalid;
}

}  // namespace zebsdk
