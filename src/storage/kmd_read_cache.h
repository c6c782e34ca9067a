// KMdReadCache: values this process read from one open environment, each
// tagged with the id of the committed transaction it was read in. A value is
// served again only while that id is still the store's most recent one (the
// caller reads it from the engine's meta pages, which every process's commit
// updates), so a hit returns exactly what a read transaction begun at that
// moment would return. Only values found are kept: a missing key or table
// always goes to the engine (its log line and error record stay).
//
// Bounded: at most kMaxBytes of entries, tables and key listings (each
// entry counts its header, name, key and value bytes and the allocator's
// overhead; each shard its slot table; the listings their own share,
// KMdListingCache::kMaxBytes); values above kMaxEntryBytes are never kept.
// A shard that would grow past its share of the bound is emptied first.
// Safe from any thread: each of the kShards shards has its own lock, held
// only for the lookup and a short copy (never for an allocation of a value
// up to kStackCopy bytes), so readers of different keys rarely meet, and a
// reader that meets another spins briefly instead of sleeping.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include <zebsdk/host_types.h>

#include "storage/kmd_listing_cache.h"

namespace zebsdk {

class KMdReadCache {
 public:
  static constexpr size_t kShards = 256;
  static constexpr size_t kMaxBytes = size_t{32} << 20;  // 32 MiB
  static constexpr size_t kMaxEntryBytes = 4096;
  // The allocator's own share of each entry, counted with it.
  static constexpr size_t kEntryOverhead = 16;

  // A lookup's address: the table name and the key, with their hash.
  struct Address {
    const char* name;
    size_t nameLength;
    const char* key;
    size_t keyLength;
    uint64_t hash;
  };
  static Address address(const char* name, const char* key);

  KMdReadCache() = default;
  ~KMdReadCache();
  KMdReadCache(const KMdReadCache&) = delete;
  KMdReadCache& operator=(const KMdReadCache&) = delete;

  // Starts loading the entry at names into the processor's cache, so that
  // its memory latency overlaps the caller's validation before find; false
  // when the cache holds no entry there now (find would fail).
  bool prefetch(const Address& at);
  // On a value read in transaction txnid: copies it into out as getValue
  // does (the old array released, a new one of length + 1 bytes, null for an
  // empty value) and returns true. Allocation failures throw.
  bool find(const Address& at, uint64_t txnid, ConfigBuffer* out);
  // Keeps value as read in transaction txnid (replacing what the address
  // held).
  void store(const Address& at, uint64_t txnid, const char* value, size_t valueLength);
  // The key listings, validated and emptied with the values.
  KMdListingCache& listings() { return listings_; }
  // Forgets everything; the value shards are walked only when a value was
  // stored since the last clear (every commit of this process clears).
  void clear();
  // The bytes counted against the bound.
  size_t bytes();
  // The lookups answered so far.
  uint64_t hits();

 private:
  // One allocation: this header, then the name, key and value bytes.
  struct Entry {
    uint64_t txnid;
    uint32_t nameLength;
    uint32_t keyLength;
    uint32_t valueLength;
    const char* bytes() const { return reinterpret_cast<const char*>(this + 1); }
    char* bytes() { return reinterpret_cast<char*>(this + 1); }
  };
  // Open addressing with linear probing: a lookup reads the slot (hash and
  // entry side by side) and then the entry, nothing else. Entries are never
  // removed one by one (a shard is emptied whole), so no tombstones.
  struct Slot {
    uint64_t hash;
    Entry* entry;  // null: free
  };
  // A lock for critical sections of a few hundred instructions: spins, then
  // yields the processor to a holder that may have been descheduled.
  class SpinLock {
   public:
    void lock();
    void unlock() { held_.store(false, std::memory_order_release); }

   private:
    std::atomic<bool> held_{false};
  };
  class Hold {
   public:
    explicit Hold(SpinLock& lock) : lock_(lock) { lock_.lock(); }
    ~Hold() { lock_.unlock(); }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

   private:
    SpinLock& lock_;
  };
  static constexpr size_t kStackCopy = 256;

  struct alignas(64) Shard {
    SpinLock lock;
    // All under lock.
    Slot* slots = nullptr;
    size_t capacity = 0;  // a power of two, or 0
    size_t used = 0;
    size_t bytes = 0;
    uint64_t hits = 0;  // counted here: no line that other shards' readers write
  };
  // Under the shard's lock: the slot holding hash, or the free slot where it
  // belongs (null when the shard has no table).
  static Slot* slotFor(Shard& shard, uint64_t hash);
  // The same for a shard that has a table.
  static Slot& slotIn(Shard& shard, uint64_t hash);
  // Under the shard's lock: a table of capacity slots with every entry moved
  // over; false when out of memory.
  static bool rehash(Shard& shard, size_t capacity);
  static void empty(Shard& shard);
  static size_t costOf(const Entry& e);
  // Under the shard's lock: puts entry in; returns what the caller frees
  // (the entry it replaced, or entry itself when it could not be kept).
  static Entry* insert(Shard& shard, uint64_t hash, Entry* entry);
  // The top bits choose the shard, the low ones the slot within it.
  Shard& shardFor(uint64_t hash) { return shards_[(hash >> 48) % kShards]; }

  Shard shards_[kShards];
  // Set by a store, taken by clear: a commit after which nothing was read
  // into the cache skips the walk over every shard's lock. A store racing
  // a clear may leave its entry for a later clear; it is stale then and
  // never served (entries are checked against the last commit's id).
  alignas(64) std::atomic<bool> stored_{false};
  KMdListingCache listings_;
};

}  // namespace zebsdk
