#include "report/zeb_args_value.h"

namespace zebsdk {

bool ZEBArgsValue::contains(const char* key) const {
  if (key == nullptr) return false;
  zebutil::ReaderMutexLock l(lock_);
  return entries_.find(key) != entries_.end();
}

bool ZEBArgsValue::getValue(const char* key, ConfigValue& out) const {
  if (key == nullptr) return false;
  zebutil::ReaderMutexLock l(lock_);
  auto it = entries_.find(key);
  if (it == entries_.end()) return false;
  out = it->second;
  return true;
}

void ZEBArgsValue::insert(const char* key, const ConfigValue& value) {
  if (key == nullptr) return;
  // The cheap shared test spares readers a writer's wait once the key exists;
  // emplace below never overwrites, so a racing insert keeps the first value.
  if (contains(key)) return;
  zebutil::WriterMutexLock l(lock_);
  entries_.emplace(key, value);
}

}  // namespace zebsdk
