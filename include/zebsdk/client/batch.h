/// \file
/// StringList and Configs: the SDK's list and dictionary interfaces over
/// standard containers, for batch arguments and results.
///
/// The SDK calls these during a batch operation; they never throw into it. A
/// text that cannot be stored (out of memory) is dropped and remembered in
/// failed(), which the Store turns into a failed operation.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "../host_types.h"

namespace zebsdk {
namespace client {

/// An IStringList over a std::vector of texts.
class StringList final : public IStringList {
 public:
  /// An empty list.
  StringList() = default;
  /// A list of items.
  explicit StringList(std::vector<std::string> items) : items_(std::move(items)) {}

  /// Appends a copy of text (null as the empty text).
  void add(const char* text) override {
    try {
      items_.emplace_back(text ? text : "");
    } catch (...) {
      failed_ = true;
    }
  }
  /// Empties the list.
  void clear() override { items_.clear(); }
  /// The text at index; null out of range.
  const char* at(uint64_t index) override { return index < items_.size() ? items_[index].c_str() : nullptr; }
  /// The number of texts.
  uint64_t size() override { return items_.size(); }

  /// The texts.
  const std::vector<std::string>& items() const noexcept { return items_; }
  /// Moves the texts out, leaving the list empty.
  std::vector<std::string> take() noexcept { return std::move(items_); }
  /// True when a text could not be stored.
  bool failed() const noexcept { return failed_; }

 private:
  std::vector<std::string> items_;
  bool failed_ = false;
};

/// Insertion-ordered pairs of byte strings. The length-taking setValue keeps
/// the exact bytes it is given, NUL bytes included; keyAt, getValue and
/// valueAt hand out NUL-terminated texts, so a reader of the interface sees a
/// text up to its first NUL (pairs() has the whole bytes).
class Configs final : public IConfigs {
 public:
  /// One key and its value, as bytes.
  using Pair = std::pair<std::string, std::string>;

  /// An empty dictionary.
  Configs() = default;

  /// A length below 1 takes the whole NUL-terminated text; a null key or value
  /// does nothing; an existing key keeps its place and takes the new value.
  void setValue(const char* key, int32_t keyLen, const char* value, int32_t valueLen) override {
    if (!key || !value) return;
    const size_t k = keyLen < 1 ? std::strlen(key) : static_cast<size_t>(keyLen);
    const size_t v = valueLen < 1 ? std::strlen(value) : static_cast<size_t>(valueLen);
    if (!set(std::string_view(key, k), std::string_view(value, v))) failed_ = true;
  }
  /// Sets key to value, both NUL-terminated.
  void setValue(const char* key, const char* value) override { setValue(key, 0, value, 0); }

  /// Removes key; the pairs after it move up one place.
  void remove(const char* key) override {
    if (!key) return;
    try {
      auto it = index_.find(std::string(key));
      if (it == index_.end()) return;
      const size_t at = it->second;
      index_.erase(it);
      pairs_.erase(pairs_.begin() + static_cast<std::ptrdiff_t>(at));
      for (size_t i = at; i < pairs_.size(); ++i) index_.find(pairs_[i].first)->second = i;
    } catch (...) {
      failed_ = true;
    }
  }

  /// The key at index; null out of range.
  const char* keyAt(uint64_t index) override {
    return index < pairs_.size() ? pairs_[static_cast<size_t>(index)].first.c_str() : nullptr;
  }
  /// The value of key; null when absent.
  const char* getValue(const char* key) override {
    if (!key) return nullptr;
    const std::string* value = find(key);
    return value ? value->c_str() : nullptr;
  }
  /// The value at index; null out of range.
  const char* valueAt(uint64_t index) override {
    return index < pairs_.size() ? pairs_[static_cast<size_t>(index)].second.c_str() : nullptr;
  }
  /// The number of pairs.
  uint64_t count() override { return pairs_.size(); }
  /// Removes every pair.
  void clear() override {
    index_.clear();
    pairs_.clear();
  }

  /// Stores the exact bytes; false (and nothing changed) when out of memory.
  bool set(std::string_view key, std::string_view value) noexcept {
    try {
      std::string k(key);
      auto it = index_.find(k);
      if (it != index_.end()) {
        pairs_[it->second].second.assign(value.data(), value.size());
        return true;
      }
      pairs_.emplace_back(k, std::string(value));
      try {
        index_.emplace(std::move(k), pairs_.size() - 1);
      } catch (...) {
        pairs_.pop_back();
        throw;
      }
      return true;
    } catch (...) {
      return false;
    }
  }

  /// The stored value of key, null when absent (or when the lookup cannot
  /// allocate).
  const std::string* find(std::string_view key) const noexcept {
    try {
      auto it = index_.find(std::string(key));
      return it == index_.end() ? nullptr : &pairs_[it->second].second;
    } catch (...) {
      return nullptr;
    }
  }

  /// The pairs in insertion order, with their whole bytes.
  const std::vector<Pair>& pairs() const noexcept { return pairs_; }
  /// True when a pair could not be stored.
  bool failed() const noexcept { return failed_; }

 private:
  std::vector<Pair> pairs_;
  std::unordered_map<std::string, size_t> index_;  // key -> place in pairs_
  bool failed_ = false;
};

}  // namespace client
}  // namespace zebsdk
