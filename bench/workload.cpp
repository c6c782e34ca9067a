/*
 * Builds the keys, values and access sequences once, in the constructor. One seeded generator
 * feeds each random step in turn, so adding or moving a draw changes what later steps produce.
 * Timed writes copy a prepared value and stamp a serial over its tail.
 */
#include "workload.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <random>

namespace bench {

namespace {

// Printable text: the SDK stores NUL-terminated texts.
std::string randomText(std::mt19937_64& rng, size_t length) {
  static const char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_";
  std::string text(length, ' ');
  // Without the terminating NUL there are 64 characters, which divides the generator's range
  // evenly, so the modulo favours none.
  for (char& c : text) c = kAlphabet[rng() % (sizeof kAlphabet - 1)];
  return text;
}

}  // namespace

void stampSerial(std::string* value, uint64_t serial) {
  static const char kHex[] = "0123456789abcdef";
  char* end = &(*value)[0] + value->size();
  // Fills backwards from the lowest digit, zero-padded: serial 0x2a ends in "002a".
  for (int d = 1; d <= 16; ++d, serial >>= 4) end[-d] = kHex[serial & 15];
}

void Workload::writeValue(size_t i, uint64_t serial, std::string* out) const {
  out->assign(otherValue(i));
  stampSerial(out, serial);
}

Workload::Workload(size_t keyCount) {
  std::mt19937_64 rng(20261222);
  keys_.reserve(keyCount);
  values_.reserve(keyCount);
  char key[64];
  // Index 41 gives app/section01/setting0000041: neighbouring indices fall in different sections,
  // so index order is not key order.
  for (size_t i = 0; i < keyCount; ++i) {
    // Configuration-like keys: a few dozen sections, ordered numbering.
    std::snprintf(key, sizeof key, "app/section%02zu/setting%07zu", i % 40, i);
    keys_.emplace_back(key);
    values_.push_back(randomText(rng, kValueBytes));
  }
  for (size_t i = 0; i < 4096; ++i) others_.push_back(randomText(rng, kValueBytes));
  order_.resize(1u << 20);
  std::uniform_int_distribution<uint32_t> pick(0, static_cast<uint32_t>(keyCount - 1));
  for (uint32_t& index : order_) index = pick(rng);

  // Zipf draws by the inverse of the cumulative weights; rank r is the
  // key at place r of a random permutation.
  cumulative_.resize(keyCount);
  double sum = 0;
  for (size_t r = 0; r < keyCount; ++r)
    cumulative_[r] = sum += 1.0 / std::pow(static_cast<double>(r + 1), kZipfExponent);
  // With two keys the sums 1 and 1.503 become 0.665 and 1, so a draw of 0.7 lands on the second
  // rank.
  for (double& c : cumulative_) c /= sum;
  std::vector<uint32_t> keyOfRank(keyCount);
  std::iota(keyOfRank.begin(), keyOfRank.end(), 0u);
  std::shuffle(keyOfRank.begin(), keyOfRank.end(), rng);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  zipf_.resize(1u << 20);
  for (uint32_t& index : zipf_) {
    const size_t rank = static_cast<size_t>(
        std::lower_bound(cumulative_.begin(), cumulative_.end(), unit(rng)) - cumulative_.begin());
    index = keyOfRank[std::min(rank, keyCount - 1)];
  }
}

double Workload::zipfShareOfHottest(size_t hottest) const {
  if (cumulative_.empty()) return 0;
  // The entry already sums the heaviest ranks; a count above the number of keys is clamped and
  // gives 1.
  return cumulative_[std::min(hottest, cumulative_.size()) - 1];
}

}  // namespace bench
