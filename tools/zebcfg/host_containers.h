// The host's side of the SDK's list and bag interfaces. Both keep exact
// bytes: the SDK hands batch-read values over with their lengths, so a value
// holding a NUL byte survives in a ConfigsBag.
#pragma once

#include <zebsdk/zebsdk.h>

#include <string>
#include <unordered_map>
#include <vector>

namespace zebcfg {

class StringList final : public IStringList {
 public:
  StringList() = default;
  explicit StringList(std::vector<std::string> items) : items_(std::move(items)) {}

  void add(const char* text) override { items_.emplace_back(text ? text : ""); }
  void clear() override { items_.clear(); }
  const char* at(uint64_t index) override { return index < items_.size() ? items_[index].c_str() : nullptr; }
  uint64_t size() override { return items_.size(); }

  const std::vector<std::string>& items() const { return items_; }
  std::vector<std::string> release() { return std::move(items_); }

 private:
  std::vector<std::string> items_;
};

// Insertion-ordered text dictionary with the slot meanings the SDK relies on:
// a length below 1 takes the whole NUL-terminated text, a null key or value
// does nothing, an existing key keeps its place.
class ConfigsBag final : public IConfigs {
 public:
  void setValue(const char* key, int32_t keyLen, const char* value, int32_t valueLen) override;
  void setValue(const char* key, const char* value) override { setValue(key, 0, value, 0); }
  void remove(const char* key) override;
  const char* keyAt(uint64_t index) override;
  const char* getValue(const char* key) override;
  const char* valueAt(uint64_t index) override { return getValue(keyAt(index)); }
  uint64_t count() override { return values_.size(); }
  void clear() override;

  // Exact bytes of a stored value, null when absent.
  const std::string* find(const std::string& key) const;
  void put(std::string key, std::string value);

 private:
  std::vector<std::string> keys_;
  std::unordered_map<std::string, std::string> values_;
};

}  // namespace zebcfg
