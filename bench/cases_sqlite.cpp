// SQLite's cases: the same work through prepared statements.
#include <cstdlib>
#include <string>

#include "bench_world.h"

namespace bench {

namespace {

bool ready(benchmark::State& state) {
  if (world().sqlite.isOpen()) return true;
  state.SkipWithError("the SQLite store is not open");
  return false;
}

void get(benchmark::State& state) {
  if (!ready(state)) return;
  SqliteStore& db = world().sqlite;
  const Workload& d = *world().data;
  ConfigBuffer buffer{nullptr, 0};
  size_t i = 0;
  for (auto _ : state) {
    if (!db.get(d.key(d.randomIndex(i++)).c_str(), &buffer)) {
      state.SkipWithError("select failed");
      break;
    }
  }
  std::free(buffer.data);
}

// Whether the SQLite store holds value under key.
bool sqliteHolds(const char* key, const char* value) {
  ConfigBuffer buffer{nullptr, 0};
  const bool same =
      world().sqlite.get(key, &buffer) && buffer.data != nullptr && std::string(buffer.data) == value;
  std::free(buffer.data);
  return same;
}

void setImmediate(benchmark::State& state) {
  if (!ready(state)) return;
  SqliteStore& db = world().sqlite;
  eachNewValue(
      state, [&db](const char* key, const char* value) { return db.put(key, value); }, sqliteHolds,
      "insert failed");
}

void putInTxn(benchmark::State& state) {
  if (!ready(state)) return;
  SqliteStore& db = world().sqlite;
  if (!db.begin()) {
    state.SkipWithError("begin failed");
    return;
  }
  size_t puts = 0;
  eachNewValue(
      state,
      [&db, &state, &puts](const char* key, const char* value) {
        if (!db.putInWrite(key, value)) return false;
        if (++puts == kFlushWrites) {
          state.PauseTiming();
          const bool ok = db.commit() && db.begin();
          puts = 0;
          state.ResumeTiming();
          return ok;
        }
        return true;
      },
      [&db](const char* key, const char* value) { return db.commit() && sqliteHolds(key, value); },
      "insert failed");
  db.rollbackIfOpen();  // after a failure
}

void flush10k(benchmark::State& state) {
  if (!ready(state)) return;
  SqliteStore& db = world().sqlite;
  eachStampedBatch(
      state, world().flushBatches, [&db](const PairBatch& batch) { return db.write(batch.pairs); },
      sqliteHolds, "batch insert failed");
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
  World& w = world();
  BenchList out;
  for (auto _ : state) {
    out.clear();
    if (!w.sqlite.keys(&out) || out.size() != w.data->size()) {
      state.SkipWithError("key listing failed");
      break;
    }
  }
}

void writeHandle(benchmark::State& state) {
  if (!ready(state)) return;
  SqliteStore& db = world().sqlite;
  eachStampedBatch(
      state, world().smallBatches, [&db](const PairBatch& batch) { return db.write(batch.pairs); },
      sqliteHolds, "batch insert failed");
}

void backup(benchmark::State& state) {
  if (!ready(state)) return;
  World& w = world();
  const std::string target = w.backupFolder + "/sqlite-copy.db";
  for (auto _ : state) {
    if (!w.sqlite.backup(target)) {
      state.SkipWithError("VACUUM INTO failed");
      break;
    }
  }
}

void init(benchmark::State& state) {
  World& w = world();
  eachStart(
      state,
      [&w](const char* key, ConfigBuffer* out) { return w.sqlite.initToFirstRead(w.sqliteFile, key, out); },
      [&w] { w.sqlite.close(); }, skipWith("open or first read failed"),
      [&w] { return w.sqlite.open(w.sqliteFile); },
      [&w](const char* key, ConfigBuffer* out) { return w.sqlite.get(key, out); });
}

}  // namespace

void registerSqliteCases() {
  addCase("get/sqlite", get);
  addCase("set_immediate/sqlite", setImmediate);
  addCase("set_buffered/sqlite", putInTxn);
  addCase("flush10k/sqlite", flush10k);
  addCase("multi_write/sqlite", multiWrite);
  addCase("multi_read/sqlite", multiRead);
  addCase("keys/sqlite", keys);
  addCase("txn1000/sqlite", writeHandle);
  addCase("backup/sqlite", backup);
  addCase("init/sqlite", init);
}

}  // namespace bench
