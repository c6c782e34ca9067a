/*
 * Keeps text pairs in two containers that must change together: a vector with the keys in
 * insertion order and a hash map with the values. Adding a new key writes both and removing one
 * erases from both, so lookup by index and lookup by name agree.
 */
#include "host_containers.h"

#include <algorithm>
#include <cstring>

namespace zebcfg {

void ConfigsBag::setValue(const char* key, int32_t keyLen, const char* value, int32_t valueLen) {
  if (!key || !value) return;
  std::string k = keyLen < 1 ? std::string(key) : std::string(key, static_cast<size_t>(keyLen));
  std::string v = valueLen < 1 ? std::string(value) : std::string(value, static_cast<size_t>(valueLen));
  put(std::move(k), std::move(v));
}

void ConfigsBag::put(std::string key, std::string value) {
  auto it = values_.find(key);
  if (it != values_.end()) {
    it->second = std::move(value);
    return;
  }
  // The key is copied here because the next statement moves it into the map.
  keys_.push_back(key);
  values_.emplace(std::move(key), std::move(value));
}

void ConfigsBag::remove(const char* key) {
  if (!key) return;
  auto it = std::find(keys_.begin(), keys_.end(), std::string(key));
  if (it == keys_.end()) return;
  keys_.erase(it);
  values_.erase(std::string(key));
}

const char* ConfigsBag::keyAt(uint64_t index) {
  return index < keys_.size() ? keys_[index].c_str() : nullptr;
}

const char* ConfigsBag::getValue(const char* key) {
  // valueAt passes on the null that keyAt gives past the end, so an index out of range ends here
  // as null.
  if (!key) return nullptr;
  auto it = values_.find(std::string(key));
  return it == values_.end() ? nullptr : it->second.c_str();
}

void ConfigsBag::clear() {
  keys_.clear();
  values_.clear();
}

const std::string* ConfigsBag::find(const std::string& key) const {
  auto it = values_.find(key);
  return it == values_.end() ? nullptr : &it->second;
}

}  // namespace zebcfg
