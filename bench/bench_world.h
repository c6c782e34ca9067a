// What every benchmark case shares: the workload, the three contenders and
// the prepared batches. Built once in main before the cases run; the cases
// only read it (their writes overwrite existing keys, so every store keeps
// the same key set whatever order the cases run in).
#pragma once

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "host_containers.h"
#include "raw_store.h"
#include "sdk_store.h"
#include "sqlite_store.h"
#include "workload.h"

namespace bench {

// Batches are cycled through so that consecutive operations touch
// different keys.
constexpr size_t kBatchVariants = 8;

// Pairs whose values are stamped with a new serial before each timed use
// (Workload::writeValue says why). The raw views point into the strings,
// which are only ever changed in place.
struct PairBatch {
  std::vector<std::string> keys;
  std::vector<std::string> values;
  RawPairs pairs;

  void add(const std::string& key, const std::string& value);
  // Builds the views; after the last add.
  void seal();
  void stamp(uint64_t serial);
  const char* lastKey() const { return keys.back().c_str(); }
  const char* lastValue() const { return values.back().c_str(); }
};

struct World {
  std::unique_ptr<Workload> data;
  SdkStore sdk;
  RawStore raw;
  SqliteStore sqlite;
  std::string rawFolder;
  std::string sqliteFile;
  std::string backupFolder;  // targets of the raw and SQLite backups

  std::vector<BenchConfigs> pairBatches;  // kBatchPairs pairs each
  std::vector<BenchList> keyBatches;      // kBatchPairs keys each
  std::vector<PairBatch> flushBatches;    // kFlushWrites pairs each
  std::vector<PairBatch> smallBatches;    // kBatchPairs pairs each (write handle)

  void prepareBatches();

  // One serial for every timed write of the run, all contenders together:
  // no write stores a value any earlier write stored.
  uint64_t nextSerial() { return ++serial; }
  uint64_t serial = 0;
};

World& world();

// Registers one case under "<operation>/<contender>"; the summary reads the
// names back.
benchmark::internal::Benchmark* addCase(const std::string& name, void (*fn)(benchmark::State&));

// The repetitions of the rows that wait for the disk (every durable commit),
// of the single-thread getValue rows and of the thread rows, from the cases
// registered after this call; 0 keeps the run's own count. A commit's time follows the
// disk's, which on a shared or virtual disk drifts over seconds, and on a
// shared machine a read's time drifts too (the same reads took 0.4 us and
// 1.2 us a few minutes apart, for every contender alike): more repetitions,
// interleaved with every other case's, spread each contender over the same
// spells.
void setDriftingRowRepetitions(int repetitions);

void registerSdkCases();
void registerRawCases();
void registerSummedCases();
void registerCheckCases();
void registerSqliteCases();

// The batch cases' loop: batch cycles through the prepared pair batches (or
// key batches, with a result bag emptied before each run) until the case
// ends; the first false answer calls fail and ends the case. Each pair batch
// gets new values first (not timed), and afterwards holds(key, value) must
// find the last pair written in the store.
template <typename Batch, typename Fail, typename Holds>
void eachPairBatch(benchmark::State& state, Batch batch, Fail fail, Holds holds) {
  World& w = world();
  size_t b = 0;
  BenchConfigs* last = nullptr;
  for (auto _ : state) {
    state.PauseTiming();
    last = &w.pairBatches[b++ % kBatchVariants];
    last->stampValues(w.nextSerial());
    state.ResumeTiming();
    if (!batch(last)) {
      fail(state);
      return;
    }
  }
  const uint64_t n = last != nullptr ? last->count() : 0;
  if (n > 0 && !holds(last->keyAt(n - 1), last->valueAt(n - 1))) {
    state.SkipWithError("the store does not hold the last pair written");
  }
}

// Each pair batch of batches in turn, stamped with new values (not timed)
// before write runs; afterwards holds must find the last pair written.
template <typename Write, typename Holds>
void eachStampedBatch(benchmark::State& state, std::vector<PairBatch>& batches, Write write, Holds holds,
                      const char* error) {
  World& w = world();
  size_t b = 0;
  const PairBatch* last = nullptr;
  for (auto _ : state) {
    state.PauseTiming();
    PairBatch& batch = batches[b++ % batches.size()];
    batch.stamp(w.nextSerial());
    last = &batch;
    state.ResumeTiming();
    if (!write(batch)) {
      state.SkipWithError(error);
      return;
    }
  }
  if (last != nullptr && !holds(last->lastKey(), last->lastValue())) {
    state.SkipWithError("the store does not hold the last pair written");
  }
}

// The single-write cases' loop: write(key, value) for the keys in the fixed
// random order, every value new; afterwards holds must find the last value
// written (a write the engine skipped, or one lost, shows there).
template <typename Write, typename Holds>
void eachNewValue(benchmark::State& state, Write write, Holds holds, const char* error) {
  World& w = world();
  const Workload& d = *w.data;
  std::string value;
  const char* key = nullptr;
  size_t i = 0;
  for (auto _ : state) {
    key = d.key(d.randomIndex(i)).c_str();
    d.writeValue(i, w.nextSerial(), &value);
    ++i;
    if (!write(key, value.c_str())) {
      state.SkipWithError(error);
      return;
    }
  }
  if (key != nullptr && !holds(key, value.c_str())) {
    state.SkipWithError("the store does not hold the last value written");
  }
}

// Whether a row of buffered writes times the flush (or the commit) that
// follows every kFlushWrites writes. The enqueue rows leave it out; the
// cycle rows take it in, so that each contender's cost per write, its
// share of the flush included, comes from one loop over the same keys
// (the keys are read from the host's memory once, by whoever writes first).
enum class FlushTiming { kLeftOut, kTakenIn };

// Timed writes of a cycle row: whole flushes only.
constexpr size_t kCycleWrites = 4 * kFlushWrites;

// Pauses the row's timing for a flush when timing leaves it out.
class FlushClock {
 public:
  FlushClock(benchmark::State& state, FlushTiming timing)
      : state_(state), paused_(timing == FlushTiming::kLeftOut) {
    if (paused_) state_.PauseTiming();
  }
  ~FlushClock() {
    if (paused_) state_.ResumeTiming();
  }
  FlushClock(const FlushClock&) = delete;
  FlushClock& operator=(const FlushClock&) = delete;

 private:
  benchmark::State& state_;
  bool paused_;
};

// The rows of puts inside an open transaction: begin() opens it, put(key,
// value) is timed, commit() ends it after every kFlushWrites puts (timed as
// timing says) and at the end, where holds(key, value) must find the last
// value; abort() after a failure. fail(state) reports a failed begin.
template <typename Begin, typename Put, typename Commit, typename Holds, typename Abort, typename Fail>
void eachPutInTxn(benchmark::State& state, FlushTiming timing, Begin begin, Put put, Commit commit,
                  Holds holds, Abort abort, Fail fail, const char* error) {
  if (!begin()) {
    fail(state);
    return;
  }
  size_t puts = 0;
  eachNewValue(
      state,
      [&](const char* key, const char* value) {
        if (!put(key, value)) return false;
        if (++puts == kFlushWrites) {
          FlushClock clock(state, timing);
          puts = 0;
          return commit() && begin();
        }
        return true;
      },
      [&](const char* key, const char* value) { return commit() && holds(key, value); }, error);
  abort();  // after a failure
}

// The listing rows: list(out) hands every key of the store to out, an empty
// list each time.
template <typename List>
void eachListing(benchmark::State& state, List list) {
  const size_t expected = world().data->size();
  BenchList out;
  for (auto _ : state) {
    out.clear();
    if (!list(&out) || out.size() != expected) {
      state.SkipWithError("key listing failed");
      break;
    }
  }
}

template <typename Batch, typename Fail>
void eachKeyBatch(benchmark::State& state, Batch batch, Fail fail) {
  World& w = world();
  BenchConfigs out;
  size_t b = 0;
  for (auto _ : state) {
    out.clear();
    if (!batch(&w.keyBatches[b++ % kBatchVariants], &out)) {
      fail(state);
      break;
    }
  }
}

// Reads every key once in key order through read(key, buffer) (not timed):
// the warm-up every contender gets before the cases, and again after a case
// opened its store anew. True when every read succeeded.
template <typename Read>
bool readEveryKey(Read read) {
  const Workload& d = *world().data;
  ConfigBuffer buffer{nullptr, 0};
  bool ok = true;
  for (size_t i = 0; i < d.size(); ++i) ok = read(d.key(i).c_str(), &buffer) && ok;
  std::free(buffer.data);
  return ok;
}

// The start cases' loop: the store is closed first; each iteration opens
// it and reads one key (start(key, buffer), timed), then closes it (not
// timed); a false answer ends the case through fail. Afterwards reopen()
// opens the store again for the other cases, with the warm-up
// (readEveryKey through read) they all started from.
template <typename Start, typename Close, typename Fail, typename Reopen, typename Read>
void eachStart(benchmark::State& state, Start start, Close close, Fail fail, Reopen reopen, Read read) {
  const Workload& d = *world().data;
  close();
  ConfigBuffer buffer{nullptr, 0};
  size_t i = 0;
  for (auto _ : state) {
    const bool ok = start(d.key(d.randomIndex(i++)).c_str(), &buffer);
    state.PauseTiming();
    close();
    state.ResumeTiming();
    if (!ok) {
      fail(state);
      break;
    }
  }
  std::free(buffer.data);
  if (!reopen()) {
    state.SkipWithError("the store did not reopen");
    return;
  }
  readEveryKey(read);
}

// Reads and writes start at different points of the random sequence on
// every thread.
inline size_t startFor(const benchmark::State& state) {
  return static_cast<size_t>(state.thread_index()) * 104729u;
}

// The single-read rows: read(key, buffer) for the keys in the fixed random
// order from this thread's starting point; a false answer ends the case.
template <typename Read>
void eachRead(benchmark::State& state, Read read, const char* error) {
  const Workload& d = *world().data;
  ConfigBuffer buffer{nullptr, 0};
  size_t i = startFor(state);
  for (auto _ : state) {
    if (!read(d.key(d.randomIndex(i++)).c_str(), &buffer)) {
      state.SkipWithError(error);
      break;
    }
  }
  std::free(buffer.data);
}

// The skewed single-read rows: read(key, buffer) for the keys of the fixed
// Zipf sequence. One pass over the sequence first (not timed), so the row
// measures what a long-running suite program sees, not its first reads.
template <typename Read>
void eachZipfRead(benchmark::State& state, Read read, const char* error) {
  const Workload& d = *world().data;
  ConfigBuffer buffer{nullptr, 0};
  for (size_t i = 0; i < (size_t{1} << 20); ++i) {
    if (!read(d.key(d.zipfIndex(i)).c_str(), &buffer)) {
      state.SkipWithError(error);
      std::free(buffer.data);
      return;
    }
  }
  size_t i = 0;
  for (auto _ : state) {
    if (!read(d.key(d.zipfIndex(i++)).c_str(), &buffer)) {
      state.SkipWithError(error);
      break;
    }
  }
  std::free(buffer.data);
}

// The listing rows after a write: write(key, value) stores a new value (not
// timed), then list(out) hands every key to out (timed): the first listing
// after every commit.
template <typename Write, typename List>
void eachListingAfterWrite(benchmark::State& state, Write write, List list) {
  World& w = world();
  const Workload& d = *w.data;
  const size_t expected = d.size();
  BenchList out;
  std::string value;
  size_t i = 0;
  for (auto _ : state) {
    state.PauseTiming();
    d.writeValue(i, w.nextSerial(), &value);
    const bool wrote = write(d.key(d.randomIndex(i)).c_str(), value.c_str());
    ++i;
    out.clear();
    state.ResumeTiming();
    if (!wrote || !list(&out) || out.size() != expected) {
      state.SkipWithError("write or key listing failed");
      break;
    }
  }
}

// The close rows: open(key, buffer) opens the store and reads one key (not
// timed), close() closes it (timed). Afterwards reopen() opens the store
// for the other cases with the warm-up through read.
template <typename Open, typename Close, typename Reopen, typename Read>
void eachClose(benchmark::State& state, Open open, Close close, Reopen reopen, Read read) {
  const Workload& d = *world().data;
  ConfigBuffer buffer{nullptr, 0};
  size_t i = 0;
  close();
  for (auto _ : state) {
    state.PauseTiming();
    const bool ok = open(d.key(d.randomIndex(i++)).c_str(), &buffer);
    state.ResumeTiming();
    close();
    if (!ok) {
      state.SkipWithError("open or first read failed");
      break;
    }
  }
  std::free(buffer.data);
  if (!reopen()) {
    state.SkipWithError("the store did not reopen");
    return;
  }
  readEveryKey(read);
}

// Whether read(key, buffer) finds value under key: the write cases end with
// this check, so that a write that failed, was skipped or was lost cannot
// pass for a fast one.
template <typename Read>
bool readsBack(Read read, const char* key, const char* value) {
  ConfigBuffer buffer{nullptr, 0};
  const bool same = read(key, &buffer) && buffer.data != nullptr && std::string(buffer.data) == value;
  std::free(buffer.data);
  return same;
}

// A fail callback that skips the case with a fixed text.
inline auto skipWith(const char* error) {
  return [error](benchmark::State& state) { state.SkipWithError(error); };
}

// The thread counts of the read-scaling cases.
const std::vector<int>& readThreadCounts();

}  // namespace bench
