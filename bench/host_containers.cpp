/*
 * Keeps an ordered deque of pairs and a key-to-position index in step. Writes find a key through
 * the index and overwrite or append, a removal erases the pair and rebuilds the index, and reads
 * go from key to position to stored text.
 */
#include "host_containers.h"

#include <cstring>

#include "workload.h"

namespace bench {

void BenchConfigs::setValue(const char* key, int32_t keyLen, const char* value, int32_t valueLen) {
  if (key == nullptr || value == nullptr) return;
  // A length below 1 means the text ends at its NUL and is measured here; the two-pointer overload
  // relies on this by passing 0.
  const std::string_view k(key, keyLen < 1 ? std::strlen(key) : static_cast<size_t>(keyLen));
  const std::string_view v(value, valueLen < 1 ? std::strlen(value) : static_cast<size_t>(valueLen));
  auto it = index_.find(k);
  if (it != index_.end()) {
    pairs_[it->second].second.assign(v.data(), v.size());
    return;
  }
  pairs_.emplace_back(std::string(k), std::string(v));
  // The view must be of the stored key, since k points at the caller's bytes.
  index_.emplace(pairs_.back().first, pairs_.size() - 1);
}

void BenchConfigs::remove(const char* key) {
  if (key == nullptr) return;
  auto it = index_.find(key);
  if (it == index_.end()) return;
  // Rare in the benchmark: rebuild the index over the remaining pairs.
  pairs_.erase(pairs_.begin() + static_cast<std::ptrdiff_t>(it->second));
  // Erasing can move neighbours, so views and positions are both stale: after removing b from a,
  // b, c, key c sits at 1, not 2.
  index_.clear();
  for (size_t i = 0; i < pairs_.size(); ++i) index_.emplace(pairs_[i].first, i);
}

void BenchConfigs::stampValues(uint64_t serial) {
  for (auto& pair : pairs_) stampSerial(&pair.second, serial);
}

const char* BenchConfigs::getValue(const char* key) {
  if (key == nullptr) return nullptr;
  auto it = index_.find(key);
  return it == index_.end() ? nullptr : pairs_[it->second].second.c_str();
}

}  // namespace bench
