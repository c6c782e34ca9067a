// KMdReadCache: values this process read from one open environment, each
// tagged with the id of the committed transaction it was read in. A value is
// served again only while that id is still the store's most recent one (the
// caller reads it from the engine's meta pages, which every process's commit
// updates), so a hit returns exactly what a read transaction begun at that
// moment would return. Only values found are kept: a missing key or table
// always goes to the engine (its log line and error record stay).
//
// Bounded: every entry lives in one block of kMaxBytes less the listings'
// share (KMdListingCache::kMaxBytes), reserved when the cache is made and
// kept until it goes; its pages cost memory only once written. The block is
// split into kShards shards, each a table of kSlots slots and an area where
// entries are laid one after another; a shard whose area or table is full is
// emptied whole (ages are not tracked per entry). Values above
// kMaxEntryBytes are never kept.
//
// Where the keys read do not fit (a shard was emptied for want of room), a
// read that found no entry costs the engine's read and no more: each shard
// keeps two small bit filters in a block of their own (kFilterBytes in all,
// counted in the bound, small enough to stay in the processor's caches), one
// of the keys it holds, so that a lookup of a key it cannot hold reads no
// slot, and one of the keys refused since it was last emptied: a shard that
// has been full takes a key in only at its second read there, so keys read
// once (a uniform sweep, the cold tail of a skewed one) neither cost a store
// nor push the hot ones out. Until a shard is full, and again after every
// commit of this process, every value read is kept at once.
//
// Readers write nothing: each shard has a sequence number that its writers
// make odd while they change it, and a reader copies the entry out and keeps
// the copy only if the number was even and unchanged across it. Their
// memory is never handed back while the cache exists, so a reader that
// races a writer reads stale words, never freed ones, and retries (at most
// kReadAttempts times, then the engine answers). Writers of one shard take
// its lock. Every word of the block is read and written atomically.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include <zebsdk/host_types.h>

#include "storage/kmd_listing_cache.h"
#include "util/spin_lock.h"
#include "util/thread_annotations.h"
#include "util/zeroed_pages.h"

namespace zebsdk {

class KMdReadCache {
 public:
  static constexpr size_t kShards = 256;
  static constexpr size_t kMaxBytes = size_t{32} << 20;  // 32 MiB
  static constexpr size_t kMaxEntryBytes = 4096;
  static constexpr size_t kSlots = 1024;  // per shard
  static constexpr int kReadAttempts = 4;
  static constexpr size_t kFilterBits = 4096;  // per shard and filter
  static constexpr size_t kFilterBytes = kShards * 2 * kFilterBits / 8;

  // A lookup's address: the table name and the key, with their hash.
  struct Address {
    const char* name;
    size_t nameLength;
    const char* key;
    size_t keyLength;
    uint64_t hash;
  };
  static Address address(const char* name, const char* key);

  KMdReadCache();
  KMdReadCache(const KMdReadCache&) = delete;
  KMdReadCache& operator=(const KMdReadCache&) = delete;

  // Starts loading the entry at `at` into the processor's cache, so that its
  // memory latency overlaps the caller's validation before find; false when
  // the cache holds no entry there now (find would fail). A hint only.
  bool prefetch(const Address& at) const;
  // On a value read in transaction txnid: copies it into out as getValue
  // does (the old array released, a new one of length + 1 bytes, null for an
  // empty value) and returns true. Allocation failures throw.
  bool find(const Address& at, uint64_t txnid, ConfigBuffer* out);
  // Keeps value as read in transaction txnid (replacing what the address
  // held).
  void store(const Address& at, uint64_t txnid, const char* value, size_t valueLength);
  // The key listings, validated and emptied with the values; kept through
  // keepListing.
  KMdListingCache& listings() { return listings_; }
  // Keeps the listing keys built (KMdListingCache::Builder::storeIn).
  void keepListing(KMdListingCache::Builder& keys, uint64_t txnid);
  // Forgets everything; nothing is walked unless a value or a listing was
  // kept since the last clear (every commit of this process clears).
  void clear();
  // The bytes counted against the bound: the listings, and for each shard
  // in use its slot table and the area its entries fill.
  size_t bytes();
  // The values served so far, counted only while counting is on: the count
  // is a line every reader would write, so it is off unless a test or a
  // diagnosis asks for it (for every cache of the process).
  uint64_t hits() const { return hits_.load(std::memory_order_relaxed); }
  static void countHits(bool on);

 private:
  struct alignas(64) Shard {
    zebutil::SpinLock lock;  // its writers'
    // Odd while a writer changes the shard.
    std::atomic<uint64_t> sequence{0};
    // A slot of another generation is free: emptying a shard is one step.
    std::atomic<uint64_t> generation{1};
    // Set once the shard was emptied for want of room (under lock), cleared
    // by clear(): from then on a key is kept at its second read.
    std::atomic<bool> admitting{false};
    size_t used ZEB_GUARDED_BY(lock) = 0;  // slots of this generation
    size_t top ZEB_GUARDED_BY(lock) = 0;   // the entry area's first free word
  };
  class Change;
  struct Copy;

  Shard& shardFor(uint64_t hash) { return shards_[(hash >> 48) % kShards]; }
  const Shard& shardFor(uint64_t hash) const { return shards_[(hash >> 48) % kShards]; }
  uint64_t* wordsOf(const Shard& shard) const;
  // The shard's filter of the keys it holds, and of those it refused.
  uint64_t* heldFilterOf(const Shard& shard) const;
  uint64_t* refusedFilterOf(const Shard& shard) const;
  // A consistent copy of the entry at `at` in *copy; false when there is
  // none (or writers kept changing the shard).
  bool snapshot(const Address& at, Copy* copy) const;
  // Under the shard's lock, inside a Change.
  void insert(Shard& shard, uint64_t* words, uint64_t hash, const uint64_t* entry, size_t entryWords)
      ZEB_REQUIRES(shard.lock);
  void empty(Shard& shard) ZEB_REQUIRES(shard.lock);
  // Marks that the next clear has something to forget.
  void noteKept();

  zebutil::ZeroedPages block_;
  zebutil::ZeroedPages filters_;
  Shard shards_[kShards];
  // Set by a store or a kept listing, taken by clear: a commit after which
  // nothing was read into the cache skips the walk over every shard and the
  // listings' lock. A store racing
  // a clear may leave its entry for a later clear; it is stale then and
  // never served (entries are checked against the last commit's id).
  alignas(64) std::atomic<bool> stored_{false};
  std::atomic<uint64_t> hits_{0};
  KMdListingCache listings_;
};

}  // namespace zebsdk
