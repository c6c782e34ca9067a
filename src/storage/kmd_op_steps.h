// Steps every sub-database operation shares: open a transaction with the
// table, end a write, and answer what happened on the way (Busy when
// another writer holds the transaction, NoSpace when the disk has no room
// for the store's growth, Failed for any other failure, Ok after a
// successful commit).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "storage/kmd_env.h"
#include "storage/kmd_write_result.h"

namespace zebsdk {

class KMdReadOnlyTxn;
class KMdReadWriteTxn;

// A failed read's result from the engine's code: NotFound, Damaged (the
// engine's damage codes), Busy, or Failed.
ReadResult readFailure(int code);

// An environment that exists and is open.
inline bool usable(KMdEnv* env) {
  return env != nullptr && env->isOpened();
}

// A begun read-only transaction with the table name open (never created),
// or null when the environment is not usable or either step failed.
[[nodiscard]] std::unique_ptr<KMdReadOnlyTxn> openReadTable(KMdEnv* env, const std::string& name);
// The same into a transaction object of the caller's (on its stack): false
// when the environment is not usable or either step failed.
[[nodiscard]] bool beginReadTable(KMdEnv* env, const char* name, KMdReadOnlyTxn& txn);

// A begun read-write transaction with the table open (created when
// missing); on failure no transaction, and why.
struct [[nodiscard]] WriteTable {
  std::unique_ptr<KMdReadWriteTxn> txn;
  WriteResult result;
};
WriteTable openWriteTable(KMdEnv* env, const std::string& name);
// Commits; Failed with the commit's code.
WriteResult commitWrite(KMdReadWriteTxn& txn);
// Commits; on failure logs commitError under tag and site.
WriteResult finishWrite(KMdReadWriteTxn& txn, const char* tag, uint32_t site, const char* commitError);
// Aborts a write whose step failed; Failed with the code of that step.
WriteResult abortWrite(KMdReadWriteTxn& txn);

// Where a write logs a failed commit.
struct WriteSite {
  const char* tag;
  uint32_t line;
  const char* commitError;
};

// Opens the table in a write transaction and runs step on it (false: the
// step failed and logged why): commits after it, aborts when it failed.
template <typename Step>
WriteResult writeInTable(KMdEnv* env, const std::string& name, const WriteSite& site, Step step) {
  WriteTable table = openWriteTable(env, name);
  if (!table.txn) return table.result;
  if (!step(*table.txn)) return abortWrite(*table.txn);
  return finishWrite(*table.txn, site.tag, site.line, site.commitError);
}

template <typename Attempt>
WriteResult writeGrowingMap(Attempt attempt);

// writeInTable, run once more when it filled a map that could still grow
// (writeGrowingMap).
template <typename Step>
WriteResult writeInTableGrowing(KMdEnv* env, const std::string& name, const WriteSite& site, Step step) {
  return writeGrowingMap([&] { return writeInTable(env, name, site, step); });
}

// Runs attempt, one whole write transaction, and when it failed because the
// map filled up while it could still grow, once more: the transaction that
// follows grows the map to the store's largest size first. Every write path
// grows the map this way, as the flush does.
template <typename Attempt>
WriteResult writeGrowingMap(Attempt attempt) {
  const WriteResult first = attempt();
  return first.mapCanGrow() ? attempt() : first;
}

}  // namespace zebsdk
