#include "bench_world.h"

#include <unordered_set>

namespace bench {

World& world() {
  static World w;
  return w;
}

void World::prepareBatches() {
  const Workload& d = *data;
  size_t next = 0;
  pairBatches = std::vector<BenchConfigs>(kBatchVariants);
  keyBatches = std::vector<BenchList>(kBatchVariants);
  smallBatches = std::vector<RawPairs>(kBatchVariants);
  for (size_t b = 0; b < kBatchVariants; ++b) {
    // Distinct keys: a batch of a thousand is a thousand pairs.
    std::unordered_set<size_t> used;
    while (used.size() < kBatchPairs) {
      const size_t index = d.randomIndex(next++);
      if (!used.insert(index).second) continue;
      const std::string& key = d.key(index);
      const std::string& value = d.otherValue(next);
      pairBatches[b].setValue(key.c_str(), static_cast<int32_t>(key.size()), value.c_str(),
                              static_cast<int32_t>(value.size()));
      keyBatches[b].add(key.c_str());
      smallBatches[b].emplace_back(key.c_str(), value.c_str());
    }
  }
  flushBatches = std::vector<RawPairs>(kBatchVariants / 2);
  for (RawPairs& batch : flushBatches) {
    for (size_t j = 0; j < kFlushWrites; ++j, ++next) {
      batch.emplace_back(d.key(d.randomIndex(next)).c_str(), d.otherValue(next).c_str());
    }
  }
}

benchmark::internal::Benchmark* addCase(const std::string& name, void (*fn)(benchmark::State&)) {
  return benchmark::RegisterBenchmark(name.c_str(), fn)->UseRealTime()->Unit(benchmark::kMicrosecond);
}

const std::vector<int>& readThreadCounts() {
  static const std::vector<int> counts = {1, 2, 4, 8};
  return counts;
}

}  // namespace bench
