#include "storage/kmd_read_cache.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>

namespace zebsdk {

namespace {

// A shard's words: kSlots slots of two words (the key's hash, then the
// slot's generation above the entry's offset), then the entry area. An
// entry: the transaction id, the name and key lengths, the value length,
// then the name, key and value bytes.
constexpr size_t kShardWords =
    (KMdReadCache::kMaxBytes - KMdListingCache::kMaxBytes - KMdReadCache::kFilterBytes) /
    KMdReadCache::kShards / sizeof(uint64_t);
constexpr size_t kFilterWords = KMdReadCache::kFilterBits / 64;
static_assert((KMdReadCache::kFilterBits & (KMdReadCache::kFilterBits - 1)) == 0,
              "filter bits are a power of two");
constexpr size_t kEntryBase = 2 * KMdReadCache::kSlots;
constexpr size_t kHeaderWords = 3;
constexpr size_t kMaxEntryWords = kHeaderWords + (KMdReadCache::kMaxEntryBytes + 7) / 8;
// A fuller table probes too long: the shard is emptied first.
constexpr size_t kMaxUsed = KMdReadCache::kSlots * 7 / 10;
constexpr unsigned kOffsetBits = 24;
constexpr uint64_t kOffsetMask = (uint64_t{1} << kOffsetBits) - 1;
static_assert(kShardWords <= kOffsetMask, "an entry's offset fits its slot");
static_assert((KMdReadCache::kSlots & (KMdReadCache::kSlots - 1)) == 0, "slots are a power of two");
static_assert(kEntryBase + kMaxEntryWords <= kShardWords, "the largest entry fits a shard");

// The block's words are shared with readers that write nothing and check
// what they read afterwards: every access is atomic, and relaxed (the
// sequence numbers order them).
uint64_t load(const uint64_t* word) {
  return __atomic_load_n(word, __ATOMIC_RELAXED);
}

void put(uint64_t* word, uint64_t value) {
  __atomic_store_n(word, value, __ATOMIC_RELAXED);
}

size_t wordsFor(size_t bytes) {
  return (bytes + 7) / 8;
}

// A slot of another generation than its shard's is free.
bool slotIsFree(const uint64_t* words, size_t slot, uint64_t generation) {
  return (load(&words[2 * slot + 1]) >> kOffsetBits) != generation;
}

// The slot that holds hash in generation, else the free slot where it
// belongs; kSlots when a walk of every slot found neither (only reads that
// raced a writer can see a table that full).
size_t slotOf(const uint64_t* words, uint64_t hash, uint64_t generation) {
  constexpr size_t kMask = KMdReadCache::kSlots - 1;
  size_t i = static_cast<size_t>(hash) & kMask;
  for (size_t n = 0; n < KMdReadCache::kSlots; ++n, i = (i + 1) & kMask) {
    if (slotIsFree(words, i, generation) || load(&words[2 * i]) == hash) return i;
  }
  return KMdReadCache::kSlots;
}

// The offset of the entry whose slot holds hash in generation, or 0 when
// none does. Reads that may race a writer: the caller validates.
size_t probe(const uint64_t* words, uint64_t hash, uint64_t generation) {
  const size_t slot = slotOf(words, hash, generation);
  if (slot == KMdReadCache::kSlots || slotIsFree(words, slot, generation)) return 0;
  return static_cast<size_t>(load(&words[2 * slot + 1]) & kOffsetMask);
}

// A key's bit in its shard's filters: hash bits that neither the shard (the
// top 16) nor the slot (the low 10) use.
// A shard's two filters are interleaved word by word, so that a key's words
// in both share one line of the processor's cache.
size_t filterWord(uint64_t hash) {
  return 2 * (static_cast<size_t>(hash >> 20) % KMdReadCache::kFilterBits / 64);
}

uint64_t filterBit(uint64_t hash) {
  return uint64_t{1} << ((hash >> 20) % 64);
}

bool filterHas(const uint64_t* filter, uint64_t hash) {
  return filter != nullptr && (load(&filter[filterWord(hash)]) & filterBit(hash)) != 0;
}

void filterAdd(uint64_t* filter, uint64_t hash) {
  if (filter == nullptr) return;
  uint64_t* word = &filter[filterWord(hash)];
  // Read first: a bit already set costs no write of a shared line.
  if ((load(word) & filterBit(hash)) == 0) __atomic_fetch_or(word, filterBit(hash), __ATOMIC_RELAXED);
}

void filterEmpty(uint64_t* filter) {
  if (filter == nullptr) return;
  for (size_t w = 0; w < 2 * kFilterWords; w += 2)
    if (load(&filter[w]) != 0) put(&filter[w], 0);
}

std::atomic<bool> gCountHits{false};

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

// A writer's change of one shard, under its lock: the sequence number is odd
// from construction to destruction.
class ZEB_SCOPED_CAPABILITY KMdReadCache::Change {
 public:
  explicit Change(Shard& shard) ZEB_ACQUIRE(shard.lock) : shard_(shard) {
    shard_.lock.lock();
    const uint64_t at = shard_.sequence.load(std::memory_order_relaxed);
    shard_.sequence.store(at + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
  }
  ~Change() ZEB_RELEASE() {
    shard_.sequence.store(shard_.sequence.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    shard_.lock.unlock();
  }
  Change(const Change&) = delete;
  Change& operator=(const Change&) = delete;

 private:
  Shard& shard_;
};

// One entry as a reader copied it out.
struct KMdReadCache::Copy {
  uint64_t words[kMaxEntryWords];
  uint64_t txnid() const { return words[0]; }
  size_t nameLength() const { return static_cast<size_t>(words[1] & 0xffffffffu); }
  size_t keyLength() const { return static_cast<size_t>(words[1] >> 32); }
  size_t valueLength() const { return static_cast<size_t>(words[2]); }
  const char* bytes() const { return reinterpret_cast<const char*>(words + kHeaderWords); }
};

KMdReadCache::Address KMdReadCache::address(const char* name, const char* key) {
  Address at{name, std::strlen(name), key, std::strlen(key), 0};
  at.hash = finish(mixIn(mixIn(0x243f6a8885a308d3ull, name, at.nameLength), key, at.keyLength));
  return at;
}

KMdReadCache::KMdReadCache() : block_(kShards * kShardWords * sizeof(uint64_t)), filters_(kFilterBytes) {
  for (Shard& shard : shards_) {
    zebutil::SpinLockHold hold(shard.lock);
    shard.top = kEntryBase;
  }
}

void KMdReadCache::countHits(bool on) {
  gCountHits.store(on, std::memory_order_relaxed);
}

uint64_t* KMdReadCache::wordsOf(const Shard& shard) const {
  auto* base = static_cast<uint64_t*>(block_.data());
  return base + static_cast<size_t>(&shard - shards_) * kShardWords;
}

uint64_t* KMdReadCache::heldFilterOf(const Shard& shard) const {
  auto* base = static_cast<uint64_t*>(filters_.data());
  return base == nullptr ? nullptr : base + static_cast<size_t>(&shard - shards_) * 2 * kFilterWords;
}

uint64_t* KMdReadCache::refusedFilterOf(const Shard& shard) const {
  uint64_t* held = heldFilterOf(shard);
  return held == nullptr ? nullptr : held + 1;
}

bool KMdReadCache::prefetch(const Address& at) const {
  if (block_.data() == nullptr) return false;
  const Shard& shard = shardFor(at.hash);
  // A key the shard cannot hold reads none of its slots. Set before the
  // entry is published and cleared after the shard is emptied, so a clear
  // bit is never wrong about an entry that could be served.
  if (filters_.data() != nullptr && !filterHas(heldFilterOf(shard), at.hash)) return false;
  const uint64_t* words = wordsOf(shard);
  const size_t offset = probe(words, at.hash, shard.generation.load(std::memory_order_relaxed));
  if (offset == 0 || offset + 16 > kShardWords) return false;
#if defined(__GNUC__)
  __builtin_prefetch(words + offset);
  __builtin_prefetch(words + offset + 8);
#endif
  return true;
}

bool KMdReadCache::snapshot(const Address& at, Copy* copy) const {
  if (block_.data() == nullptr) return false;
  const Shard& shard = shardFor(at.hash);
  const uint64_t* words = wordsOf(shard);
  for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
    const uint64_t before = shard.sequence.load(std::memory_order_acquire);
    if ((before & 1) != 0) {
      std::this_thread::yield();
      continue;
    }
    const size_t offset = probe(words, at.hash, shard.generation.load(std::memory_order_relaxed));
    // Words read in a race may be anything: bounded before they are used.
    bool found = offset >= kEntryBase && offset + kHeaderWords <= kShardWords;
    if (found) {
      for (size_t w = 0; w < kHeaderWords; ++w) copy->words[w] = load(&words[offset + w]);
      const size_t payload = copy->nameLength() + copy->keyLength() + copy->valueLength();
      const size_t total = kHeaderWords + wordsFor(payload);
      found = payload <= kMaxEntryBytes && offset + total <= kShardWords;
      for (size_t w = kHeaderWords; found && w < total; ++w) copy->words[w] = load(&words[offset + w]);
    }
    std::atomic_thread_fence(std::memory_order_acquire);
    if (shard.sequence.load(std::memory_order_relaxed) == before) return found;
  }
  return false;
}

bool KMdReadCache::find(const Address& at, uint64_t txnid, ConfigBuffer* out) {
  Copy copy;
  if (!snapshot(at, &copy) || copy.txnid() != txnid || copy.nameLength() != at.nameLength ||
      copy.keyLength() != at.keyLength) {
    return false;
  }
  const char* bytes = copy.bytes();
  if (std::memcmp(bytes, at.name, at.nameLength) != 0 ||
      std::memcmp(bytes + at.nameLength, at.key, at.keyLength) != 0) {
    return false;
  }
  const size_t length = copy.valueLength();
  char* value = nullptr;
  if (length > 0) {
    value = static_cast<char*>(std::malloc(length + 1));
    if (value == nullptr) throw std::bad_alloc();
    std::memcpy(value, bytes + at.nameLength + at.keyLength, length);
    value[length] = '\0';
  }
  std::free(out->data);
  out->data = value;
  out->length = static_cast<int32_t>(length);
  if (gCountHits.load(std::memory_order_relaxed)) hits_.fetch_add(1, std::memory_order_relaxed);
  return true;
}

void KMdReadCache::empty(Shard& shard) {
  shard.generation.store(shard.generation.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  shard.used = 0;
  shard.top = kEntryBase;
  filterEmpty(heldFilterOf(shard));
  filterEmpty(refusedFilterOf(shard));
}

void KMdReadCache::insert(Shard& shard, uint64_t* words, uint64_t hash, const uint64_t* entry,
                          size_t entryWords) {
  uint64_t generation = shard.generation.load(std::memory_order_relaxed);
  // The same address (or a rare collision of hashes: the newer read wins),
  // else a free slot: the writer's table is never full (kMaxUsed).
  size_t i = slotOf(words, hash, generation);
  bool fresh = slotIsFree(words, i, generation);
  if (shard.top + entryWords > kShardWords || (fresh && shard.used + 1 > kMaxUsed)) {
    // Full: start the shard again rather than track ages per entry; from
    // now on it keeps only keys read twice.
    empty(shard);
    shard.admitting.store(true, std::memory_order_relaxed);
    generation = shard.generation.load(std::memory_order_relaxed);
    i = slotOf(words, hash, generation);
    fresh = true;
  }
  for (size_t w = 0; w < entryWords; ++w) put(&words[shard.top + w], entry[w]);
  filterAdd(heldFilterOf(shard), hash);
  put(&words[2 * i], hash);
  put(&words[2 * i + 1], (generation << kOffsetBits) | shard.top);
  shard.top += entryWords;
  if (fresh) ++shard.used;
}

void KMdReadCache::store(const Address& at, uint64_t txnid, const char* value, size_t valueLength) {
  const size_t payload = at.nameLength + at.keyLength + valueLength;
  if (payload > kMaxEntryBytes || block_.data() == nullptr) return;
  Shard& shard = shardFor(at.hash);
  if (shard.admitting.load(std::memory_order_relaxed)) {
    // A shard that has been full keeps a key at its second read since it
    // was last emptied; the first only marks it (no lock, no copy).
    uint64_t* refused = refusedFilterOf(shard);
    if (refused != nullptr && !filterHas(refused, at.hash)) {
      filterAdd(refused, at.hash);
      noteKept();  // the next clear starts the shard afresh
      return;
    }
  }
  // Laid out before the shard is taken.
  Copy entry;
  entry.words[0] = txnid;
  entry.words[1] = uint64_t{at.nameLength} | (uint64_t{at.keyLength} << 32);
  entry.words[2] = valueLength;
  const size_t entryWords = kHeaderWords + wordsFor(payload);
  if (entryWords > kHeaderWords) entry.words[entryWords - 1] = 0;  // the last word's tail
  char* bytes = reinterpret_cast<char*>(entry.words + kHeaderWords);
  std::memcpy(bytes, at.name, at.nameLength);
  std::memcpy(bytes + at.nameLength, at.key, at.keyLength);
  if (valueLength > 0) std::memcpy(bytes + at.nameLength + at.keyLength, value, valueLength);
  {
    Change change(shard);
    insert(shard, wordsOf(shard), at.hash, entry.words, entryWords);
  }
  noteKept();
}

void KMdReadCache::noteKept() {
  // Read first: after the first store the line is only ever read here.
  if (!stored_.load(std::memory_order_relaxed)) stored_.store(true, std::memory_order_relaxed);
}

void KMdReadCache::keepListing(KMdListingCache::Builder& keys, uint64_t txnid) {
  keys.storeIn(listings_, txnid);
  noteKept();
}

void KMdReadCache::clear() {
  if (!stored_.exchange(false, std::memory_order_relaxed)) return;
  listings_.clear();
  for (Shard& shard : shards_) {
    {
      zebutil::SpinLockHold hold(shard.lock);
      if (shard.used == 0 && !shard.admitting.load(std::memory_order_relaxed)) continue;
    }
    Change change(shard);
    empty(shard);
    shard.admitting.store(false, std::memory_order_relaxed);
  }
}

size_t KMdReadCache::bytes() {
  size_t total = listings_.bytes();
  bool any = false;
  for (Shard& shard : shards_) {
    zebutil::SpinLockHold hold(shard.lock);
    if (shard.used != 0) total += shard.top * sizeof(uint64_t);  // the slots and the entries before top
    any = any || shard.used != 0;
  }
  return any ? total + kFilterBytes : total;
}

}  // namespace zebsdk
