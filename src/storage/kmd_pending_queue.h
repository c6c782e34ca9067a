// PendingQueue: the buffered writes and removals of one sub-database, in
// the order they were made. The key and value bytes of every entry go into
// one growing buffer and its place into one list, so queuing an entry
// allocates only when a buffer grows, and a flushed batch is freed as two
// blocks rather than two per entry. PendingOp is a view of one entry: valid
// while its queue lives and takes no new entries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace zebsdk {

struct PendingOp {
  static constexpr uint32_t kSet = 1;
  static constexpr uint32_t kRemove = 2;
  std::string_view key;
  std::string_view value;  // empty for a removal
  uint32_t kind = 0;
};

class PendingQueue {
 public:
  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = PendingOp;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = PendingOp;

    const_iterator(const PendingQueue* queue, size_t index) : queue_(queue), index_(index) {}
    PendingOp operator*() const { return queue_->at(index_); }
    const_iterator& operator++() {
      ++index_;
      return *this;
    }
    bool operator==(const const_iterator& other) const { return index_ == other.index_; }
    bool operator!=(const const_iterator& other) const { return index_ != other.index_; }

   private:
    const PendingQueue* queue_;
    size_t index_;
  };

  // Copies the entry's bytes in.
  void push(const PendingOp& op);
  bool empty() const { return head_ == places_.size(); }
  size_t size() const { return places_.size() - head_; }
  PendingOp front() const { return at(head_); }
  // Steps past the first entry; its bytes stay until the queue is cleared,
  // so a view of it taken before stays valid.
  void pop_front() { ++head_; }
  const_iterator begin() const { return const_iterator(this, head_); }
  const_iterator end() const { return const_iterator(this, places_.size()); }
  void swap(PendingQueue& other) noexcept;
  void clear();
  // Empties the queue but keeps its buffers when they hold at most maxBytes
  // together; false (nothing changed) when they hold more.
  bool emptyKeepingBuffers(size_t maxBytes);
  // Appends every entry of later (later keeps them).
  void append(const PendingQueue& later);

 private:
  struct Place {
    size_t offset;
    uint32_t keyLength;
    uint32_t valueLength;
    uint32_t kind;
  };
  PendingOp at(size_t index) const;

  std::string bytes_;
  std::vector<Place> places_;
  size_t head_ = 0;
};

}  // namespace zebsdk
