// ZEBArgsValue: the environment's map from callback key to ConfigValue.
// Entries are only added, never replaced or removed: the first value stored
// for a key wins. Lookups take the lock shared; insertion exclusive; the lock
// prefers writers.
#pragma once

#include <string>
#include <unordered_map>

#include <zebsdk/config_value.h>

#include "util/rw_mutex.h"
#include "util/thread_annotations.h"

namespace zebsdk {

class ZEBArgsValue {
 public:
  ZEBArgsValue() = default;
  virtual ~ZEBArgsValue() = default;
  ZEBArgsValue(const ZEBArgsValue&) = delete;
  ZEBArgsValue& operator=(const ZEBArgsValue&) = delete;

  bool contains(const char* key) const ZEB_EXCLUDES(lock_);
  // Copies the stored value into out; false (out untouched) for a null or
  // absent key.
  bool getValue(const char* key, ConfigValue& out) const ZEB_EXCLUDES(lock_);
  // Stores a copy unless the key is present; a null key does nothing.
  void insert(const char* key, const ConfigValue& value) ZEB_EXCLUDES(lock_);

 private:
  mutable zebutil::RwMutex lock_;
  std::unordered_map<std::string, ConfigValue> entries_ ZEB_GUARDED_BY(lock_);
};

}  // namespace zebsdk
