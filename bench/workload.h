// The data every contender stores and the order in which they touch it:
// the same keys, values and random sequences for all, so that a ratio
// compares roads, not data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace bench {

constexpr const char* kSubDbName = "bench";
constexpr size_t kValueBytes = 64;
constexpr size_t kBatchPairs = 1000;    // multiWrite, multiRead, write-handle batches
constexpr size_t kFlushWrites = 10000;  // buffered writes per flush
// Pairs per loading transaction: a step a new store's smallest map takes
// whole, so a large store is loaded as its file grows.
constexpr size_t kLoadStep = 50000;

// Overwrites the last 16 characters of value (at least 16 long) with serial
// in hex.
void stampSerial(std::string* value, uint64_t serial);

class Workload {
 public:
  explicit Workload(size_t keyCount);

  size_t size() const { return keys_.size(); }
  const std::string& key(size_t i) const { return keys_[i]; }
  const std::string& value(size_t i) const { return values_[i]; }
  // A value of the same length that differs from value(i): writes during
  // the run change what is stored without changing the key set.
  const std::string& otherValue(size_t i) const { return others_[i % others_.size()]; }

  // The i-th index of a fixed random sequence over the keys.
  size_t randomIndex(size_t i) const { return order_[i % order_.size()]; }
  // The i-th index of a fixed sequence whose keys are drawn with the
  // skew of a suite's reads: rank r (from 1) with weight 1 / r^kZipfExponent,
  // the ranks spread over the key space at random.
  size_t zipfIndex(size_t i) const { return zipf_[i % zipf_.size()]; }
  // The share of the draws that fall on the `hottest` most frequent keys.
  double zipfShareOfHottest(size_t hottest) const;

  // The value the serial-th timed write stores: otherValue(i) with its last
  // 16 characters replaced by the serial in hex. The engine returns early
  // from a put of the value already stored, and a commit with nothing dirty
  // skips its sync, so a timed write that repeated an earlier value would
  // measure nothing; serials never repeat within a run, so neither do these
  // values. Fills *out (no allocation once it has the capacity).
  void writeValue(size_t i, uint64_t serial, std::string* out) const;

 private:
  std::vector<std::string> keys_;
  std::vector<std::string> values_;
  std::vector<std::string> others_;
  std::vector<uint32_t> order_;
  std::vector<uint32_t> zipf_;
  std::vector<double> cumulative_;  // by rank: the weights' running sum, normalised
};

constexpr double kZipfExponent = 0.99;

}  // namespace bench
