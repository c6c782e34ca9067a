#include "storage/kmd_read_cache.h"

#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <string_view>
#include <thread>

namespace zebsdk {

namespace {

constexpr size_t kShardBytes = KMdReadCache::kMaxBytes / KMdReadCache::kShards;

size_t entryCost(size_t payload) {
  return payload + KMdReadCache::kEntryOverhead;
}

}  // namespace

void KMdReadCache::SpinLock::lock() {
  for (int spins = 0;; ++spins) {
    if (!held_.load(std::memory_order_relaxed) && !held_.exchange(true, std::memory_order_acquire)) return;
    if (spins >= 64) {
      std::this_thread::yield();
      spins = 0;
    }
  }
}

KMdReadCache::Address KMdReadCache::address(const char* name, const char* key) {
  Address at{name, std::strlen(name), key, std::strlen(key), 0};
  // Table names are short: a byte-wise hash of the name, mixed into the
  // library's hash of the key.
  uint64_t nameHash = 1469598103934665603ull;
  for (size_t i = 0; i < at.nameLength; ++i)
    nameHash = (nameHash ^ static_cast<unsigned char>(name[i])) * 1099511628211ull;
  const uint64_t keyHash = std::hash<std::string_view>()(std::string_view(at.key, at.keyLength));
  at.hash = keyHash ^ (nameHash + 0x9e3779b97f4a7c15ull + (keyHash << 6) + (keyHash >> 2));
  return at;
}

bool KMdReadCache::find(const Address& at, uint64_t txnid, ConfigBuffer* out) {
  Shard& shard = shardFor(at.hash);
  char stack[kStackCopy];
  char* copy = nullptr;
  size_t length = 0;
  {
    Hold hold(shard.lock);
    auto it = shard.entries.find(at.hash);
    if (it == shard.entries.end()) return false;
    const Entry& e = it->second;
    if (e.txnid != txnid || e.nameLength != at.nameLength || e.keyLength != at.keyLength) return false;
    const char* bytes = e.bytes.data();
    if (std::memcmp(bytes, at.name, at.nameLength) != 0 ||
        std::memcmp(bytes + at.nameLength, at.key, at.keyLength) != 0) {
      return false;
    }
    const size_t offset = at.nameLength + at.keyLength;
    length = e.bytes.size() - offset;
    if (length <= kStackCopy) {
      std::memcpy(stack, bytes + offset, length);
    } else {
      copy = static_cast<char*>(std::malloc(length + 1));
      if (copy == nullptr) throw std::bad_alloc();
      std::memcpy(copy, bytes + offset, length);
    }
    ++shard.hits;
  }
  if (length > 0 && copy == nullptr) {
    copy = static_cast<char*>(std::malloc(length + 1));
    if (copy == nullptr) throw std::bad_alloc();
    std::memcpy(copy, stack, length);
  }
  if (copy != nullptr) copy[length] = '\0';
  std::free(out->data);
  out->data = copy;
  out->length = static_cast<int32_t>(length);
  return true;
}

void KMdReadCache::store(const Address& at, uint64_t txnid, const char* value, size_t valueLength) {
  const size_t payload = at.nameLength + at.keyLength + valueLength;
  if (payload > kMaxEntryBytes) return;
  Shard& shard = shardFor(at.hash);
  Hold hold(shard.lock);
  auto it = shard.entries.find(at.hash);
  if (it != shard.entries.end()) {
    shard.bytes -= entryCost(it->second.bytes.size());
    shard.entries.erase(it);
  }
  if (shard.bytes + entryCost(payload) > kShardBytes) {
    // Full: start the shard again rather than track ages per entry.
    shard.entries.clear();
    shard.bytes = 0;
  }
  Entry& e = shard.entries[at.hash];
  e.txnid = txnid;
  e.nameLength = at.nameLength;
  e.keyLength = at.keyLength;
  e.bytes.reserve(payload);
  e.bytes.append(at.name, at.nameLength)
      .append(at.key, at.keyLength)
      .append(value != nullptr ? value : "", valueLength);
  shard.bytes += entryCost(payload);
}

void KMdReadCache::clear() {
  for (Shard& shard : shards_) {
    Hold hold(shard.lock);
    if (shard.bytes == 0) continue;
    shard.entries.clear();
    shard.bytes = 0;
  }
}

size_t KMdReadCache::bytes() {
  size_t total = 0;
  for (Shard& shard : shards_) {
    Hold hold(shard.lock);
    total += shard.bytes;
  }
  return total;
}

uint64_t KMdReadCache::hits() {
  uint64_t total = 0;
  for (Shard& shard : shards_) {
    Hold hold(shard.lock);
    total += shard.hits;
  }
  return total;
}

}  // namespace zebsdk
