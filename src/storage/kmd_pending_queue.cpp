#include "storage/kmd_pending_queue.h"

#include <utility>

namespace zebsdk {

void PendingQueue::push(const PendingOp& op) {
  // The lengths fit: the engine's limits on keys and values were checked
  // before anything was queued, and the largest value is far below 4 GiB.
  places_.push_back(Place{bytes_.size(), static_cast<uint32_t>(op.key.size()),
                          static_cast<uint32_t>(op.value.size()), op.kind});
  if (!op.key.empty()) bytes_.append(op.key.data(), op.key.size());
  if (!op.value.empty()) bytes_.append(op.value.data(), op.value.size());
}

PendingOp PendingQueue::at(size_t index) const {
  const Place& place = places_[index];
  const char* key = bytes_.data() + place.offset;
  return PendingOp{std::string_view(key, place.keyLength),
                   std::string_view(key + place.keyLength, place.valueLength), place.kind};
}

void PendingQueue::swap(PendingQueue& other) noexcept {
  bytes_.swap(other.bytes_);
  places_.swap(other.places_);
  std::swap(head_, other.head_);
}

void PendingQueue::clear() {
  // Released, not kept: a queue that once held a large batch does not go on
  // holding its memory.
  std::string().swap(bytes_);
  std::vector<Place>().swap(places_);
  head_ = 0;
}

bool PendingQueue::emptyKeepingBuffers(size_t maxBytes) {
  if (bytes_.capacity() + places_.capacity() * sizeof(Place) > maxBytes) return false;
  bytes_.clear();
  places_.clear();
  head_ = 0;
  return true;
}

void PendingQueue::append(const PendingQueue& later) {
  for (const PendingOp& op : later) push(op);
}

}  // namespace zebsdk
