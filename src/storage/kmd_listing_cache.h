// KMdListingCache: the key listings of tables that this process read in
// whole, each tagged with the id of the committed transaction it was read
// in, for KMdReadCache (which validates the id and empties both together).
// A listing is served only while its id is the store's most recent one, so
// a listing from it is exactly what a walk begun at that moment would list.
//
// Bounded: at most kMaxListings listings of kMaxBytes together (their key
// bytes and terminators); a listing larger than that is never kept. Safe
// from any thread: a listing, once stored, never changes, and callers keep
// it alive while they hand its keys to the host, outside the lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "util/mutex.h"

namespace zebsdk {

class KMdListingCache {
 public:
  static constexpr size_t kMaxBytes = size_t{4} << 20;  // 4 MiB
  static constexpr size_t kMaxListings = 4;

  // One table's keys in key order, each followed by a NUL.
  struct Listing {
    std::string table;
    uint64_t txnid = 0;
    std::vector<char> keys;
    size_t count = 0;
    // Appends one key (its bytes need no terminator).
    void add(const char* key, size_t length);
    // Calls visit(const char* key) for every key in order.
    template <typename Visit>
    void forEach(Visit visit) const {
      for (size_t at = 0, i = 0; i < count; ++i) {
        const char* key = keys.data() + at;
        visit(key);
        at += std::char_traits<char>::length(key) + 1;
      }
    }
    size_t bytes() const { return keys.size(); }
  };

  // Terminates each key of a walk for the host's list, into the listing
  // being built when it is to be kept, else into one scratch buffer (also
  // once the listing outgrows the bound).
  class Builder {
   public:
    Builder(const std::string& table, bool keep);
    // The key, terminated; valid until the next add.
    const char* add(const char* key, size_t length);
    // Keeps the listing as read in transaction txnid (when it was to be).
    void storeIn(KMdListingCache& cache, uint64_t txnid);

   private:
    std::shared_ptr<Listing> kept_;
    Listing scratch_;
  };

  // The listing of table read in transaction txnid, or null.
  std::shared_ptr<const Listing> find(const char* table, uint64_t txnid);
  // Keeps listing (replacing one of the same table) when it fits the bound.
  void store(std::shared_ptr<const Listing> listing);
  void clear();
  size_t bytes();

 private:
  zebutil::Mutex lock_;
  std::vector<std::shared_ptr<const Listing>> listings_ ZEB_GUARDED_BY(lock_);  // newest first
  size_t bytes_ ZEB_GUARDED_BY(lock_) = 0;
};

}  // namespace zebsdk
