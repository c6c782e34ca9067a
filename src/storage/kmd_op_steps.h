// Steps every sub-database operation shares: open a transaction with the
// table, end a write, and keep the thread's write status on the way (Busy
// when another writer holds the transaction, Failed for any other failure,
// Ok after a successful commit).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace zebsdk {

class KMdEnv;
class KMdReadOnlyTxn;
class KMdReadWriteTxn;

// A begun read-only transaction with the table name open (never created),
// or null when the environment is not usable or either step failed.
std::unique_ptr<KMdReadOnlyTxn> openReadTable(KMdEnv* env, const std::string& name);
// A begun read-write transaction with the table name open (created when
// missing), or null.
std::unique_ptr<KMdReadWriteTxn> openWriteTable(KMdEnv* env, const std::string& name);
// Commits; on failure logs commitError under tag and site.
bool finishWrite(KMdReadWriteTxn& txn, const char* tag, uint32_t site, const char* commitError);
// Aborts a write whose batch failed.
void abortWrite(KMdReadWriteTxn& txn);

bool takeMapGrowable();

// Runs attempt, one whole write transaction, and when it failed because the
// map filled up while it could still grow, once more: the transaction that
// follows grows the map to the store's largest size first. Every write path
// grows the map this way, as the flush does.
template <typename Attempt>
bool writeGrowingMap(Attempt attempt) {
  takeMapGrowable();
  if (attempt()) return true;
  return takeMapGrowable() && attempt();
}

}  // namespace zebsdk
