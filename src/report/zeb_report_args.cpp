/*
 * Pairs a vector, which fixes the order of enumeration, with a hash map, which answers lookups by
 * key; adding and removing change both together.
 */
#include "report/zeb_report_args.h"

#include <algorithm>
#include <utility>

namespace zebsdk {
namespace {

// A length below 1 means the whole NUL-terminated text.
std::string takeText(const char* text, int32_t len) {
  // A positive length copies exactly that many bytes, so the text then needs no terminator.
  return len < 1 ? std::string(text) : std::string(text, static_cast<size_t>(len));
}

}  // namespace

void ZEBReportArgs::setValue(const char* key, int32_t keyLen, const char* value, int32_t valueLen) {
  if (key == nullptr || value == nullptr) return;
  std::string k = takeText(key, keyLen);
  std::string v = takeText(value, valueLen);
  // Overwriting leaves keys_ alone: setting a, b, then a again still enumerates a, b.
  auto it = values_.find(k);
  if (it != values_.end()) {
    it->second = std::move(v);
    return;
  }
  keys_.push_back(k);
  values_.emplace(std::move(k), std::move(v));
}

void ZEBReportArgs::setValue(const char* key, const char* value) {
  setValue(key, 0, value, 0);
}

void ZEBReportArgs::remove(const char* key) {
  if (key == nullptr) return;
  auto it = std::find(keys_.begin(), keys_.end(), key);
  if (it == keys_.end()) return;
  keys_.erase(it);
  values_.erase(key);
}

// The pointer lasts only until keys_ changes: growth may move the strings, and removal shifts
// later ones down.
const char* ZEBReportArgs::keyAt(uint64_t index) {
  if (index >= keys_.size()) return nullptr;
  return keys_[static_cast<size_t>(index)].c_str();
}

// Adding other keys leaves this pointer valid, since map nodes stay put; overwriting or removing
// this key ends it.
const char* ZEBReportArgs::getValue(const char* key) {
  if (key == nullptr) return nullptr;
  auto it = values_.find(key);
  return it == values_.end() ? nullptr : it->second.c_str();
}

// Through the table, so a subclass that overrides the lookups stays
// consistent.
const char* ZEBReportArgs::valueAt(uint64_t index) {
  // An index past the end becomes a null key, hence null.
  return getValue(keyAt(index));
}

uint64_t ZEBReportArgs::count() {
  return values_.size();
}

void ZEBReportArgs::clear() {
  keys_.clear();
  values_.clear();
}

}  // namespace zebsdk
