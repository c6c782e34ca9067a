#include "storage/kmd_read_cache.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>

namespace zebsdk {

namespace {

constexpr size_t kShardBytes = (KMdReadCache::kMaxBytes - KMdListingCache::kMaxBytes) / KMdReadCache::kShards;

// Eight bytes at a time, each word multiplied in and the whole finished by
// a full 64-bit mix: every bit of the result depends on every byte, so the
// top bits (the shard) and the low ones (the slot) spread alike. A third of
// the library's byte hash's cost on keys of a few dozen bytes.
uint64_t mixIn(uint64_t h, const char* bytes, size_t length) {
  constexpr uint64_t kMul = 0x9e3779b97f4a7c15ull;
  size_t i = 0;
  for (; i + 8 <= length; i += 8) {
    uint64_t word;
    std::memcpy(&word, bytes + i, 8);
    h = (h ^ word) * kMul;
    h ^= h >> 29;
  }
  uint64_t tail = 0;
  std::memcpy(&tail, bytes + i, length - i);
  h = (h ^ tail ^ (uint64_t{length} << 56)) * kMul;
  return h ^ (h >> 32);
}

uint64_t finish(uint64_t h) {
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdull;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ull;
  return h ^ (h >> 33);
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
  at.hash = finish(mixIn(mixIn(0x243f6a8885a308d3ull, name, at.nameLength), key, at.keyLength));
  return at;
}

KMdReadCache::~KMdReadCache() {
  for (Shard& shard : shards_) empty(shard);
}

KMdReadCache::Slot* KMdReadCache::slotFor(Shard& shard, uint64_t hash) {
  return shard.capacity == 0 ? nullptr : &slotIn(shard, hash);
}

KMdReadCache::Slot& KMdReadCache::slotIn(Shard& shard, uint64_t hash) {
  const size_t mask = shard.capacity - 1;
  for (size_t i = static_cast<size_t>(hash) & mask;; i = (i + 1) & mask) {
    Slot& slot = shard.slots[i];
    if (slot.entry == nullptr || slot.hash == hash) return slot;
  }
}

bool KMdReadCache::rehash(Shard& shard, size_t capacity) {
  Slot* slots = static_cast<Slot*>(std::calloc(capacity, sizeof(Slot)));
  if (slots == nullptr) return false;
  Slot* old = shard.slots;
  const size_t oldCapacity = shard.capacity;
  shard.slots = slots;
  shard.capacity = capacity;
  for (size_t i = 0; i < oldCapacity; ++i) {
    if (old[i].entry != nullptr) slotIn(shard, old[i].hash) = old[i];
  }
  std::free(old);
  shard.bytes += (capacity - oldCapacity) * sizeof(Slot);
  return true;
}

void KMdReadCache::empty(Shard& shard) {
  for (size_t i = 0; i < shard.capacity; ++i) std::free(shard.slots[i].entry);
  std::free(shard.slots);
  shard.slots = nullptr;
  shard.capacity = 0;
  shard.used = 0;
  shard.bytes = 0;
}

bool KMdReadCache::prefetch(const Address& at) {
  Shard& shard = shardFor(at.hash);
  Hold hold(shard.lock);
  const Slot* slot = slotFor(shard, at.hash);
  if (slot == nullptr || slot->entry == nullptr) return false;
#if defined(__GNUC__)
  // A hint only: the entry may be gone by the time the caller looks.
  const char* entry = reinterpret_cast<const char*>(slot->entry);
  __builtin_prefetch(entry);
  __builtin_prefetch(entry + 64);
#endif
  return true;
}

bool KMdReadCache::find(const Address& at, uint64_t txnid, ConfigBuffer* out) {
  Shard& shard = shardFor(at.hash);
  char stack[kStackCopy];
  char* copy = nullptr;
  size_t length = 0;
  {
    Hold hold(shard.lock);
    const Slot* slot = slotFor(shard, at.hash);
    if (slot == nullptr || slot->entry == nullptr) return false;
    const Entry& e = *slot->entry;
    if (e.txnid != txnid || e.nameLength != at.nameLength || e.keyLength != at.keyLength) return false;
    const char* bytes = e.bytes();
    if (std::memcmp(bytes, at.name, at.nameLength) != 0 ||
        std::memcmp(bytes + at.nameLength, at.key, at.keyLength) != 0) {
      return false;
    }
    const char* value = bytes + at.nameLength + at.keyLength;
    length = e.valueLength;
    if (length <= kStackCopy) {
      std::memcpy(stack, value, length);
    } else {
      copy = static_cast<char*>(std::malloc(length + 1));
      if (copy == nullptr) throw std::bad_alloc();
      std::memcpy(copy, value, length);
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

size_t KMdReadCache::costOf(const Entry& e) {
  return sizeof(Entry) + e.nameLength + e.keyLength + e.valueLength + kEntryOverhead;
}

KMdReadCache::Entry* KMdReadCache::insert(Shard& s, uint64_t hash, Entry* entry) {
  const size_t cost = costOf(*entry);
  Slot* slot = slotFor(s, hash);
  if (slot != nullptr && slot->entry != nullptr) {
    // The same address (or a rare collision of hashes): the newer read wins.
    Entry* old = slot->entry;
    s.bytes = s.bytes - costOf(*old) + cost;
    slot->entry = entry;
    return old;
  }
  auto nextCapacity = [&s] {
    if (s.capacity == 0) return size_t{16};
    return (s.used + 1) * 10 > s.capacity * 7 ? s.capacity * 2 : s.capacity;
  };
  if (s.bytes + cost + (nextCapacity() - s.capacity) * sizeof(Slot) > kShardBytes) {
    // Full: start the shard again rather than track ages per entry.
    empty(s);
  }
  const size_t capacity = nextCapacity();
  if (capacity != s.capacity && !rehash(s, capacity)) return entry;  // out of memory: keep nothing
  Slot& target = slotIn(s, hash);
  target.hash = hash;
  target.entry = entry;
  ++s.used;
  s.bytes += cost;
  return nullptr;
}

void KMdReadCache::store(const Address& at, uint64_t txnid, const char* value, size_t valueLength) {
  const size_t payload = at.nameLength + at.keyLength + valueLength;
  if (payload > kMaxEntryBytes) return;
  // Built outside the lock; a cache that cannot allocate keeps nothing.
  Entry* entry = static_cast<Entry*>(std::malloc(sizeof(Entry) + payload));
  if (entry == nullptr) return;
  entry->txnid = txnid;
  entry->nameLength = static_cast<uint32_t>(at.nameLength);
  entry->keyLength = static_cast<uint32_t>(at.keyLength);
  entry->valueLength = static_cast<uint32_t>(valueLength);
  char* bytes = entry->bytes();
  std::memcpy(bytes, at.name, at.nameLength);
  std::memcpy(bytes + at.nameLength, at.key, at.keyLength);
  if (valueLength > 0) std::memcpy(bytes + at.nameLength + at.keyLength, value, valueLength);
  Shard& shard = shardFor(at.hash);
  Entry* dropped = nullptr;
  {
    Hold hold(shard.lock);
    dropped = insert(shard, at.hash, entry);
  }
  // Read first: after the first store the line is only ever read here.
  if (!stored_.load(std::memory_order_relaxed)) stored_.store(true, std::memory_order_relaxed);
  std::free(dropped);
}

void KMdReadCache::clear() {
  listings_.clear();
  if (!stored_.exchange(false, std::memory_order_relaxed)) return;
  for (Shard& shard : shards_) {
    Hold hold(shard.lock);
    if (shard.capacity != 0) empty(shard);
  }
}

size_t KMdReadCache::bytes() {
  size_t total = listings_.bytes();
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
