/*
 * Builds the state the benchmark rows share and registers the rows. The one World is created on
 * first use; prepareBatches needs its workload set and fills the batches from it, and stamp later
 * renews their values between timed runs. addCase reads the repetition count while it registers a
 * row, so setDriftingRowRepetitions has to be called first.
 */
#include "bench_world.h"

#include <unordered_set>

namespace bench {

void PairBatch::add(const std::string& key, const std::string& value) {
  keys.push_back(key);
  values.push_back(value);
}

// The views hold c_str() pointers: an add after this may move the strings and leave them dangling
// until the next seal.
void PairBatch::seal() {
  pairs.clear();
  for (size_t i = 0; i < keys.size(); ++i) pairs.emplace_back(keys[i].c_str(), values[i].c_str());
}

void PairBatch::stamp(uint64_t serial) {
  for (std::string& v : values) stampSerial(&v, serial);
}

World& world() {
  static World w;
  return w;
}

void World::prepareBatches() {
  const Workload& d = *data;
  size_t next = 0;
  pairBatches = std::vector<BenchConfigs>(kBatchVariants);
  keyBatches = std::vector<BenchList>(kBatchVariants);
  smallBatches = std::vector<PairBatch>(kBatchVariants);
  for (size_t b = 0; b < kBatchVariants; ++b) {
    // Distinct keys: a batch of a thousand is a thousand pairs.
    std::unordered_set<size_t> used;
    // A repeated index is skipped but next has moved on, so the loop ends only once the random
    // sequence has reached kBatchPairs different keys.
    while (used.size() < kBatchPairs) {
      const size_t index = d.randomIndex(next++);
      if (!used.insert(index).second) continue;
      const std::string& key = d.key(index);
      const std::string& value = d.otherValue(next);
      pairBatches[b].setValue(key.c_str(), static_cast<int32_t>(key.size()), value.c_str(),
                              static_cast<int32_t>(value.size()));
      keyBatches[b].add(key.c_str());
      smallBatches[b].add(key, value);
    }
    smallBatches[b].seal();
  }
  flushBatches = std::vector<PairBatch>(kBatchVariants / 2);
  // No duplicate check here: one key may come up twice in a flush batch.
  for (PairBatch& batch : flushBatches) {
    for (size_t j = 0; j < kFlushWrites; ++j, ++next)
      batch.add(d.key(d.randomIndex(next)), d.otherValue(next));
    batch.seal();
  }
}

namespace {

int gDriftingRowRepetitions = 0;

// The rows that wait for the disk, and the reads whose goals have the least
// margin: the single-thread rows and the thread rows, whose quotients the
// scaling goals take.
bool drifts(const std::string& name) {
  for (const char* row : {"set_immediate/", "set_buffered/", "buffered_cycle/", "flush10k/", "read_threads/",
                          "multi_write/", "txn1000/", "get/", "get_hit/", "get_zipf/", "backup/"}) {
    // Matches at position 0 only, and the slash ends the operation: "get/" takes "get/raw_best"
    // but not "get_zipf/raw_per_op", which needs its own entry.
    if (name.rfind(row, 0) == 0) return true;
  }
  return false;
}

}  // namespace

void setDriftingRowRepetitions(int repetitions) {
  gDriftingRowRepetitions = repetitions;
}

benchmark::internal::Benchmark* addCase(const std::string& name, void (*fn)(benchmark::State&)) {
  auto* b = benchmark::RegisterBenchmark(name.c_str(), fn)->UseRealTime()->Unit(benchmark::kMicrosecond);
  if (gDriftingRowRepetitions > 0 && drifts(name)) b->Repetitions(gDriftingRowRepetitions);
  return b;
}

const std::vector<int>& readThreadCounts() {
  static const std::vector<int> counts = {1, 2, 4, 8};
  return counts;
}

}  // namespace bench
