#include "api/host_batch_copy.h"

#include <cstring>
#include <utility>

#include "env/zeb_env.h"

namespace zebsdk {
namespace {

std::optional<std::string> textOf(const char* text) {
  return text != nullptr ? std::optional<std::string>(text) : std::nullopt;
}

size_t lengthOf(const std::optional<std::string>& text) {
  return text ? text->size() : 0;
}

// Adds an item of these text bytes to *used; false (logged) once the total
// passes limit.
bool counted(size_t textBytes, size_t limit, size_t* used, const char* tag) {
  *used += textBytes + kCopiedItemBytes;
  if (*used <= limit) return true;
  ZEBEnv::logError(tag, __LINE__, "batch refused: more than %zu bytes, nothing written", limit);
  return false;
}

}  // namespace

bool CopiedKeys::copyFrom(IStringList* host, const char* tag, size_t limit) {
  clear();
  const uint64_t size = host->size();
  for (uint64_t i = 0; i < size; ++i) {
    std::optional<std::string> text = textOf(host->at(i));
    if (!counted(lengthOf(text), limit, &bytes_, tag)) return false;
    texts_.push_back(std::move(text));
  }
  return true;
}

void CopiedKeys::add(const char* text) {
  texts_.push_back(textOf(text));
  bytes_ += lengthOf(texts_.back()) + kCopiedItemBytes;
}

void CopiedKeys::clear() {
  texts_.clear();
  bytes_ = 0;
}

const char* CopiedKeys::at(uint64_t index) {
  if (index >= texts_.size() || !texts_[index]) return nullptr;
  return texts_[index]->c_str();
}

uint64_t CopiedKeys::size() {
  return texts_.size();
}

bool CopiedPairs::copyFrom(IConfigs* host, const char* tag, size_t limit) {
  clear();
  size_t used = 0;
  const uint64_t count = host->count();
  for (uint64_t i = 0; i < count; ++i) {
    Item item;
    item.key = textOf(host->keyAt(i));
    if (item.key) item.value = textOf(host->getValue(item.key->c_str()));
    if (!counted(lengthOf(item.key) + lengthOf(item.value), limit, &used, tag)) return false;
    if (item.key) index_.emplace(*item.key, items_.size());
    items_.push_back(std::move(item));
  }
  return true;
}

void CopiedPairs::setValue(const char* key, int32_t keyLen, const char* value, int32_t valueLen) {
  if (key == nullptr || keyLen < 0) return;
  std::string k(key, static_cast<size_t>(keyLen));
  std::optional<std::string> v;
  if (value != nullptr && valueLen >= 0) v.emplace(value, static_cast<size_t>(valueLen));
  auto found = index_.find(k);
  if (found != index_.end()) {
    items_[found->second].value = std::move(v);
    return;
  }
  index_.emplace(k, items_.size());
  items_.push_back(Item{std::move(k), std::move(v)});
}

void CopiedPairs::setValue(const char* key, const char* value) {
  if (key == nullptr) return;
  setValue(key, static_cast<int32_t>(std::strlen(key)), value,
           value != nullptr ? static_cast<int32_t>(std::strlen(value)) : -1);
}

void CopiedPairs::remove(const char* key) {
  if (key == nullptr || index_.count(key) == 0) return;
  std::vector<Item> kept;
  for (Item& item : items_) {
    if (!item.key || *item.key != key) kept.push_back(std::move(item));
  }
  items_ = std::move(kept);
  reindex();
}

const char* CopiedPairs::keyAt(uint64_t index) {
  if (index >= items_.size() || !items_[index].key) return nullptr;
  return items_[index].key->c_str();
}

const char* CopiedPairs::getValue(const char* key) {
  if (key == nullptr) return nullptr;
  auto found = index_.find(key);
  if (found == index_.end() || !items_[found->second].value) return nullptr;
  return items_[found->second].value->c_str();
}

const char* CopiedPairs::valueAt(uint64_t index) {
  if (index >= items_.size() || !items_[index].value) return nullptr;
  return items_[index].value->c_str();
}

uint64_t CopiedPairs::count() {
  return items_.size();
}

void CopiedPairs::clear() {
  items_.clear();
  index_.clear();
}

void CopiedPairs::reindex() {
  index_.clear();
  for (size_t i = 0; i < items_.size(); ++i) {
    if (items_[i].key) index_.emplace(*items_[i].key, i);
  }
}

bool CopiedOverwrite::copyFrom(const OverwriteRequest& host, const char* tag, size_t limit) {
  request_ = OverwriteRequest{host.clearFirst, nullptr, nullptr};
  keys_.clear();
  if (host.keysToRemove != nullptr) {
    if (!keys_.copyFrom(host.keysToRemove, tag, limit)) return false;
    request_.keysToRemove = &keys_;
  }
  if (host.pairsToWrite != nullptr) {
    if (!pairs_.copyFrom(host.pairsToWrite, tag, limit - keys_.bytes())) return false;
    request_.pairsToWrite = &pairs_;
  }
  return true;
}

}  // namespace zebsdk
