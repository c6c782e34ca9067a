// Collects every run of the benchmark cases and prints the comparison: one
// row per operation with the nanoseconds per operation of each contender and
// the SDK's ratios, then one "RATIO <name> <value>" line per ratio, the
// goals met or missed, and the memory figures.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace bench {

struct MemoryFigures {
  int64_t afterLoad = -1;
  int64_t afterWarmup = -1;
  int64_t afterReads = -1;
  int64_t afterThreads = -1;
  int64_t afterMoreThreads = -1;
  uint64_t reads = 0;
  uint64_t threads = 0;
  uint64_t failedReads = 0;
};

class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  // Colours only on a terminal.
  SummaryReporter();

  // Records every repetition; shows each run when there is one repetition,
  // else only the medians.
  void ReportRuns(const std::vector<Run>& runs) override;

  // The median over repetitions of the nanoseconds per operation of the
  // case "<operation>/<contender>"; negative when it did not run. Cases
  // that never wait for the disk and run on one thread are measured in the
  // thread's CPU time (on a shared machine wall time adds whatever else ran
  // meanwhile); the others in wall time, with threads the wall time per read
  // of all threads together.
  double nanos(const std::string& operation, const std::string& contender, int threads = 1) const;
  static bool usesCpuTime(const std::string& operation, int threads);

  // GOAL lines are decided only when interleaved is true and every case has
  // at least kDecisiveSamples samples; otherwise the ratios are printed as
  // indicative and no goal is judged.
  static constexpr size_t kDecisiveSamples = 5;
  void printSummary(const std::string& header, const MemoryFigures& memory, bool interleaved) const;
  // The run's key count: where the read cache cannot hold every key, the
  // uniform read goal is that a miss costs little, not that reads hit.
  void setKeyCount(size_t keys) { keys_ = keys; }
  // Keys from which on the read cache's bound cannot hold them all.
  static constexpr size_t kKeysBeyondTheCache = 1000000;

 private:
  size_t keys_ = 0;
  std::map<std::string, std::vector<double>> realSamples_;
  std::map<std::string, std::vector<double>> cpuSamples_;
  std::map<std::string, std::string> errors_;
};

}  // namespace bench
