// SQLite's cases: the same work through prepared statements.
#include <cstdlib>
#include <string>

#include "bench_world.h"

namespace bench {

namespace {

// False means the state is already marked as skipped with an error, so a caller returns at once
// without touching the store or starting its timing loop.
bool ready(benchmark::State& state) {
  if (world().sqlite.isOpen()) return true;
  state.SkipWithError("the SQLite store is not open");
  return false;
}

void get(benchmark::State& state) {
  if (!ready(state)) return;
  SqliteStore& db = world().sqlite;
  eachRead(
      state, [&db](const char* key, ConfigBuffer* out) { return db.get(key, out); }, "select failed");
}

// Whether the SQLite store holds value under key.
bool sqliteHolds(const char* key, const char* value) {
  // The check is handed to the write helpers as a plain function of key and value, so it finds the
  // store through world() instead of capturing it.
  return readsBack([](const char* k, ConfigBuffer* out) { return world().sqlite.get(k, out); }, key, value);
}

void setImmediate(benchmark::State& state) {
  if (!ready(state)) return;
  SqliteStore& db = world().sqlite;
  eachNewValue(
      state, [&db](const char* key, const char* value) { return db.put(key, value); }, sqliteHolds,
      "insert failed");
}

// One body serves two rows: kTiming tells eachPutInTxn whether the commits count in the measured
// time, kLeftOut for set_buffered and kTakenIn for buffered_cycle.
template <FlushTiming kTiming>
void putInTxn(benchmark::State& state) {
  if (!ready(state)) return;
  SqliteStore& db = world().sqlite;
  // putInWrite needs the transaction that begin opened, and sqliteHolds checks the stored values.
  // rollbackIfOpen is there for a run that stops between begin and commit, which would otherwise
  // leave the transaction open for the next case.
  eachPutInTxn(
      state, kTiming, [&db] { return db.begin(); },
      [&db](const char* key, const char* value) { return db.putInWrite(key, value); },
      [&db] { return db.commit(); }, sqliteHolds, [&db] { db.rollbackIfOpen(); }, skipWith("begin failed"),
      "insert failed");
}

// The rows of batches written in one transaction each (the flush of 10,000
// and the write handle's 1,000): kBatches names the row's batches.
template <std::vector<PairBatch> World::*kBatches>
void writeBatches(benchmark::State& state) {
  if (!ready(state)) return;
  SqliteStore& db = world().sqlite;
  // The member pointer is applied to the one World, so writeBatches<&World::smallBatches> walks
  // world().smallBatches. Each batch goes to a single write call, whose result decides whether the
  // batch succeeded.
  eachStampedBatch(
      state, world().*kBatches, [&db](const PairBatch& batch) { return db.write(batch.pairs); }, sqliteHolds,
      "batch insert failed");
}

void multiWrite(benchmark::State& state) {
  if (!ready(state)) return;
  SqliteStore& db = world().sqlite;
  eachPairBatch(
      state, [&db](BenchConfigs* pairs) { return db.multiWrite(pairs); }, skipWith("batch insert failed"),
      sqliteHolds);
}

void multiRead(benchmark::State& state) {
  if (!ready(state)) return;
  SqliteStore& db = world().sqlite;
  eachKeyBatch(
      state, [&db](BenchList* keys, BenchConfigs* out) { return db.multiRead(keys, out); },
      skipWith("batch select failed"));
}

void keys(benchmark::State& state) {
  if (!ready(state)) return;
  SqliteStore& db = world().sqlite;
  eachListing(state, [&db](BenchList* out) { return db.keys(out); });
}

void backup(benchmark::State& state) {
  if (!ready(state)) return;
  World& w = world();
  const std::string target = w.backupFolder + "/sqlite-copy.db";
  // Each iteration writes to the same path. VACUUM INTO refuses a target file that exists and is
  // not empty, so a further round can succeed only once the previous copy is gone.
  for (auto _ : state) {
    if (!w.sqlite.backup(target)) {
      state.SkipWithError("VACUUM INTO failed");
      // SkipWithError does not leave the loop by itself.
      break;
    }
  }
}

// There is no ready() check because the case opens and closes the store itself. The later
// callbacks open it again from the same file and read from it, as the other cases need an open
// store.
void init(benchmark::State& state) {
  World& w = world();
  eachStart(
      state,
      [&w](const char* key, ConfigBuffer* out) { return w.sqlite.initToFirstRead(w.sqliteFile, key, out); },
      [&w] { w.sqlite.close(); }, skipWith("open or first read failed"),
      [&w] { return w.sqlite.open(w.sqliteFile); },
      [&w](const char* key, ConfigBuffer* out) { return w.sqlite.get(key, out); });
}

void getZipf(benchmark::State& state) {
  SqliteStore& db = world().sqlite;
  eachZipfRead(
      state, [&db](const char* key, ConfigBuffer* out) { return db.get(key, out); }, "select failed");
}

}  // namespace

void registerSqliteCases() {
  addCase("get/sqlite", get);
  addCase("get_zipf/sqlite", getZipf);
  addCase("set_immediate/sqlite", setImmediate);
  addCase("set_buffered/sqlite", putInTxn<FlushTiming::kLeftOut>);
  // The fixed iteration count replaces the minimum-time rule and equals the SDK row's, so both
  // contenders time the same number of writes.
  addCase("buffered_cycle/sqlite", putInTxn<FlushTiming::kTakenIn>)->Iterations(kCycleWrites);
  addCase("flush10k/sqlite", writeBatches<&World::flushBatches>);
  addCase("multi_write/sqlite", multiWrite);
  addCase("multi_read/sqlite", multiRead);
  addCase("keys/sqlite", keys);
  addCase("txn1000/sqlite", writeBatches<&World::smallBatches>);
  addCase("backup/sqlite", backup);
  addCase("init/sqlite", init);
}

}  // namespace bench
