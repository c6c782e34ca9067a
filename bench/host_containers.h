// The host's list and dictionary for batch arguments and results. The raw
// engine and SQLite contenders fill the same containers, so every contender
// pays the same copies into the host's memory.
#pragma once

#include <zebsdk/host_types.h>

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace bench {

class BenchList final : public IStringList {
 public:
  void add(const char* text) override { items_.emplace_back(text != nullptr ? text : ""); }
  void add(const char* text, size_t length) { items_.emplace_back(text, length); }
  void clear() override { items_.clear(); }
  const char* at(uint64_t index) override { return index < items_.size() ? items_[index].c_str() : nullptr; }
  uint64_t size() override { return items_.size(); }

  const std::vector<std::string>& items() const { return items_; }

 private:
  std::vector<std::string> items_;
};

// Insertion-ordered pairs with a key index; a deque keeps the stored keys in
// place, so the index can hold views of them.
class BenchConfigs final : public IConfigs {
 public:
  BenchConfigs() = default;
  // A copy would hold views of the other bag's keys; a move keeps the
  // deque's elements where they are.
  BenchConfigs(const BenchConfigs&) = delete;
  BenchConfigs& operator=(const BenchConfigs&) = delete;
  BenchConfigs(BenchConfigs&&) = default;
  BenchConfigs& operator=(BenchConfigs&&) = default;

  void setValue(const char* key, int32_t keyLen, const char* value, int32_t valueLen) override;
  void setValue(const char* key, const char* value) override { setValue(key, 0, value, 0); }
  void remove(const char* key) override;
  const char* keyAt(uint64_t index) override {
    return index < pairs_.size() ? pairs_[index].first.c_str() : nullptr;
  }
  const char* getValue(const char* key) override;
  const char* valueAt(uint64_t index) override {
    return index < pairs_.size() ? pairs_[index].second.c_str() : nullptr;
  }
  uint64_t count() override { return pairs_.size(); }
  void clear() override {
    index_.clear();
    pairs_.clear();
  }

  const std::pair<std::string, std::string>& pair(size_t i) const { return pairs_[i]; }
  // Stamps every value with serial in place (stampSerial, workload.h).
  void stampValues(uint64_t serial);

 private:
  std::deque<std::pair<std::string, std::string>> pairs_;
  std::unordered_map<std::string_view, size_t> index_;
};

}  // namespace bench
