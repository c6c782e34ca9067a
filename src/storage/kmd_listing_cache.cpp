#include "storage/kmd_listing_cache.h"

#include <cstring>
#include <utility>

namespace zebsdk {

void KMdListingCache::Listing::add(const char* key, size_t length) {
  // The host's list takes a terminated text, so a key another process
  // stored with a NUL inside reaches it up to that byte; kept the same way,
  // so that each key in the listing ends at its first NUL.
  const char* end = key == nullptr ? key : static_cast<const char*>(std::memchr(key, '\0', length));
  if (end != nullptr) length = static_cast<size_t>(end - key);
  keys.insert(keys.end(), key, key + length);
  keys.push_back('\0');
  ++count;
}

KMdListingCache::Builder::Builder(const std::string& table, bool keep) {
  if (!keep) return;
  kept_ = std::make_shared<Listing>();
  kept_->table = table;
}

const char* KMdListingCache::Builder::add(const char* key, size_t length) {
  if (kept_ && kept_->bytes() > kMaxBytes) kept_.reset();  // too large to keep
  Listing& into = kept_ ? *kept_ : scratch_;
  if (!kept_) {
    scratch_.keys.clear();
    scratch_.count = 0;
  }
  const size_t at = into.keys.size();
  into.add(key, length);
  return into.keys.data() + at;
}

void KMdListingCache::Builder::storeIn(KMdListingCache& cache, uint64_t txnid) {
  if (!kept_ || txnid == 0) return;
  kept_->txnid = txnid;
  cache.store(std::move(kept_));
}

std::shared_ptr<const KMdListingCache::Listing> KMdListingCache::find(const char* table, uint64_t txnid) {
  zebutil::MutexLock hold(lock_);
  for (const auto& listing : listings_) {
    if (listing->txnid == txnid && listing->table == table) return listing;
  }
  return nullptr;
}

void KMdListingCache::store(std::shared_ptr<const Listing> listing) {
  if (!listing || listing->bytes() > kMaxBytes) return;
  std::shared_ptr<const Listing> dropped;  // released outside the lock
  zebutil::MutexLock hold(lock_);
  for (auto it = listings_.begin(); it != listings_.end(); ++it) {
    if ((*it)->table == listing->table) {
      bytes_ -= (*it)->bytes();
      dropped = std::move(*it);
      listings_.erase(it);
      break;
    }
  }
  bytes_ += listing->bytes();
  listings_.insert(listings_.begin(), std::move(listing));
  while (listings_.size() > kMaxListings || bytes_ > kMaxBytes) {
    bytes_ -= listings_.back()->bytes();
    listings_.pop_back();
  }
}

void KMdListingCache::clear() {
  std::vector<std::shared_ptr<const Listing>> dropped;
  zebutil::MutexLock hold(lock_);
  dropped.swap(listings_);
  bytes_ = 0;
}

size_t KMdListingCache::bytes() {
  zebutil::MutexLock hold(lock_);
  return bytes_;
}

}  // namespace zebsdk
