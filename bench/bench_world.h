// What every benchmark case shares: the workload, the three contenders and
// the prepared batches. Built once in main before the cases run; the cases
// only read it (their writes overwrite existing keys, so every store keeps
// the same key set whatever order the cases run in).
#pragma once

#include <benchmark/benchmark.h>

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
  std::vector<RawPairs> flushBatches;     // kFlushWrites pairs each
  std::vector<RawPairs> smallBatches;     // kBatchPairs pairs each (write handle)

  void prepareBatches();
};

World& world();

// Registers one case under "<operation>/<contender>"; the summary reads the
// names back.
benchmark::internal::Benchmark* addCase(const std::string& name, void (*fn)(benchmark::State&));

void registerSdkCases();
void registerRawCases();
void registerSqliteCases();

// The batch cases' loop: batch cycles through the prepared pair batches (or
// key batches, with a result bag emptied before each run) until the case
// ends; the first false answer calls fail and ends the case.
template <typename Batch, typename Fail>
void eachPairBatch(benchmark::State& state, Batch batch, Fail fail) {
  World& w = world();
  size_t b = 0;
  for (auto _ : state) {
    if (!batch(&w.pairBatches[b++ % kBatchVariants])) {
      fail(state);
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

// A fail callback that skips the case with a fixed text.
inline auto skipWith(const char* error) {
  return [error](benchmark::State& state) { state.SkipWithError(error); };
}

// The thread counts of the read-scaling cases.
const std::vector<int>& readThreadCounts();

}  // namespace bench
