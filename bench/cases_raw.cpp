// The raw engine's cases, in the SDK's per-operation pattern and in the
// engine's best pattern.
#include <cstdlib>
#include <string>

#include "bench_world.h"

namespace bench {

namespace {

void fail(benchmark::State& state, const char* what) {
  state.SkipWithError((std::string(what) + ": " + world().raw.lastError()).c_str());
}

// A null env() ends the row with an error before a reader or a transaction is made on it.
// initPerOp and closePerOp do without this check, since they close the store and open it
// themselves.
bool ready(benchmark::State& state) {
  if (world().raw.env() != nullptr) return true;
  state.SkipWithError("the raw store is not open");
  return false;
}

void getPerOp(benchmark::State& state) {
  if (!ready(state)) return;
  RawStore& raw = world().raw;
  eachRead(
      state, [&raw](const char* key, ConfigBuffer* out) { return raw.getPerOp(key, out); }, "get failed");
}

// One reader serves the whole loop. The benchmark library calls this function once on each thread
// of a threaded row, so the reader is a local and no two threads share it.
void getBest(benchmark::State& state) {
  if (!ready(state)) return;
  RawStore& raw = world().raw;
  RawReader reader(raw.env());
  eachRead(
      state, [&raw, &reader](const char* key, ConfigBuffer* out) { return raw.getBest(reader, key, out); },
      "get failed");
}

// Whether the raw store holds value under key (a fresh read transaction).
bool rawHolds(const char* key, const char* value) {
  return readsBack([](const char* k, ConfigBuffer* out) { return world().raw.getPerOp(k, out); }, key, value);
}

// Both instances walk the same keys from index 0 with a new serial in each value, so they differ
// only in the put that kPerOp picks.
template <bool kPerOp>
void setImmediate(benchmark::State& state) {
  if (!ready(state)) return;
  RawStore& raw = world().raw;
  eachNewValue(
      state,
      [&raw](const char* key, const char* value) {
        return kPerOp ? raw.putPerOp(key, value) : raw.putBest(key, value);
      },
      rawHolds, "put failed");
}

// What a buffered setValue stands for: one put inside an open write
// transaction, with its commit (the cycle row) or without.
template <FlushTiming kTiming>
void putInTxn(benchmark::State& state) {
  if (!ready(state)) return;
  RawStore& raw = world().raw;
  // The abort callback runs on the way out after success too, when commitWrite has already ended
  // the transaction, so abortWrite has to accept that none is open. rawHolds reads in a
  // transaction of its own and can find the last value only because the commit comes before it.
  eachPutInTxn(
      state, kTiming, [&raw] { return raw.beginWrite(); },
      [&raw](const char* key, const char* value) { return raw.putInWrite(key, value); },
      [&raw] { return raw.commitWrite(); }, rawHolds, [&raw] { raw.abortWrite(); },
      [](benchmark::State& s) { fail(s, "begin failed"); }, "put failed");
}

// The rows of batches written in one transaction each (the flush of 10,000
// and the write handle's 1,000): kBatches names the row's batches.
template <bool kPerOp, std::vector<PairBatch> World::*kBatches>
void writeBatches(benchmark::State& state) {
  if (!ready(state)) return;
  RawStore& raw = world().raw;
  eachStampedBatch(
      state, world().*kBatches,
      [&raw](const PairBatch& batch) {
        return kPerOp ? raw.writePerOp(batch.pairs) : raw.writeBest(batch.pairs);
      },
      rawHolds, "batch write failed");
}

template <bool kPerOp>
void multiWrite(benchmark::State& state) {
  if (!ready(state)) return;
  RawStore& raw = world().raw;
  eachPairBatch(
      state,
      [&raw](BenchConfigs* pairs) { return kPerOp ? raw.multiWritePerOp(pairs) : raw.multiWriteBest(pairs); },
      [](benchmark::State& s) { fail(s, "multi write failed"); }, rawHolds);
}

// eachKeyBatch empties out before each call without pausing the clock, so both multi read rows pay
// for that clear as well.
void multiReadPerOp(benchmark::State& state) {
  if (!ready(state)) return;
  RawStore& raw = world().raw;
  eachKeyBatch(
      state, [&raw](BenchList* keys, BenchConfigs* out) { return raw.multiReadPerOp(keys, out); },
      skipWith("multi read failed"));
}

void multiReadBest(benchmark::State& state) {
  if (!ready(state)) return;
  RawStore& raw = world().raw;
  RawReader reader(raw.env());
  eachKeyBatch(
      state,
      [&raw, &reader](BenchList* keys, BenchConfigs* out) { return raw.multiReadBest(reader, keys, out); },
      skipWith("multi read failed"));
}

void keysPerOp(benchmark::State& state) {
  if (!ready(state)) return;
  RawStore& raw = world().raw;
  eachListing(state, [&raw](BenchList* out) { return raw.keysPerOp(out); });
}

void keysBest(benchmark::State& state) {
  if (!ready(state)) return;
  World& w = world();
  RawReader reader(w.raw.env());
  // The cursor starts unbound and is reused by all listings of the row. A failed listing only
  // breaks out of the loop in eachListing, so the close below still runs, while reader is alive.
  MDBX_cursor* cursor = mdbx_cursor_create(nullptr);
  eachListing(state, [&w, &reader, cursor](BenchList* out) { return w.raw.keysBest(reader, cursor, out); });
  mdbx_cursor_close(cursor);
}

template <bool kPerOp>
void backup(benchmark::State& state) {
  if (!ready(state)) return;
  World& w = world();
  // All iterations copy to this one path, so both copy calls have to cope with a target used
  // before.
  const std::string target = w.backupFolder + "/raw-copy.dat";
  for (auto _ : state) {
    if (!(kPerOp ? w.raw.backupPerOp(target) : w.raw.backupBest(target))) {
      fail(state, "copy failed");
      break;
    }
  }
}

// No ready() here: eachStart closes the store first, times the open with its first read, and
// closes again off the clock. Even after a failure it tries to reopen the store, because the other
// rows share it.
void initPerOp(benchmark::State& state) {
  World& w = world();
  eachStart(
      state, [&w](const char* key, ConfigBuffer* out) { return w.raw.initToFirstReadPerOp(key, out); },
      [&w] { w.raw.close(); }, [](benchmark::State& s) { fail(s, "open or first read failed"); },
      [&w] { return w.raw.open(w.rawFolder); },
      [&w](const char* key, ConfigBuffer* out) { return w.raw.getPerOp(key, out); });
}

void getZipfPerOp(benchmark::State& state) {
  if (!ready(state)) return;
  RawStore& raw = world().raw;
  eachZipfRead(
      state, [&raw](const char* key, ConfigBuffer* out) { return raw.getPerOp(key, out); }, "get failed");
}

// The put overwrites an existing key off the clock, so the key count stays at the expected size
// while each timed listing follows a fresh commit.
void keysAfterWritePerOp(benchmark::State& state) {
  if (!ready(state)) return;
  RawStore& raw = world().raw;
  eachListingAfterWrite(
      state, [&raw](const char* key, const char* value) { return raw.putPerOp(key, value); },
      [&raw](BenchList* out) { return raw.keysPerOp(out); });
}

// The same start as the SDK's before its close (open, a durable commit, a
// read): both close a store with the same state behind it.
void closePerOp(benchmark::State& state) {
  World& w = world();
  eachClose(
      state, [&w](const char* key, ConfigBuffer* out) { return w.raw.initToFirstReadPerOp(key, out); },
      [&w] { w.raw.close(); }, [&w] { return w.raw.open(w.rawFolder); },
      [&w](const char* key, ConfigBuffer* out) { return w.raw.getPerOp(key, out); });
}

}  // namespace

void registerRawCases() {
  addCase("get/raw_per_op", getPerOp);
  addCase("get/raw_best", getBest);
  addCase("set_immediate/raw_per_op", setImmediate<true>);
  addCase("set_immediate/raw_best", setImmediate<false>);
  addCase("set_buffered/raw_per_op", putInTxn<FlushTiming::kLeftOut>);
  // The fixed count makes the loop end on a commit: puts reaches kFlushWrites four times, each
  // time committing and beginning anew, and the last transaction, still empty, is ended by the
  // commit before the check.
  addCase("buffered_cycle/raw_per_op", putInTxn<FlushTiming::kTakenIn>)->Iterations(kCycleWrites);
  addCase("flush10k/raw_per_op", writeBatches<true, &World::flushBatches>);
  addCase("flush10k/raw_best", writeBatches<false, &World::flushBatches>);
  addCase("multi_write/raw_per_op", multiWrite<true>);
  addCase("multi_write/raw_best", multiWrite<false>);
  addCase("multi_read/raw_per_op", multiReadPerOp);
  addCase("multi_read/raw_best", multiReadBest);
  addCase("keys/raw_per_op", keysPerOp);
  addCase("keys/raw_best", keysBest);
  addCase("keys_after_write/raw_per_op", keysAfterWritePerOp);
  addCase("get_zipf/raw_per_op", getZipfPerOp);
  addCase("close/raw_per_op", closePerOp);
  addCase("txn1000/raw_per_op", writeBatches<true, &World::smallBatches>);
  addCase("txn1000/raw_best", writeBatches<false, &World::smallBatches>);
  addCase("backup/raw_per_op", backup<true>);
  addCase("backup/raw_best", backup<false>);
  addCase("init/raw_per_op", initPerOp);
  // Two rows times the counts 1, 2, 4 and 8 give eight runs. With four threads the reads start at
  // 0, 104729, 209458 and 314187 in the random sequence.
  for (auto* threads :
       {addCase("read_threads/raw_per_op", getPerOp), addCase("read_threads/raw_best", getBest)}) {
    for (int n : readThreadCounts()) threads->Threads(n);
  }
}

}  // namespace bench
