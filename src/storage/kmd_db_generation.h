// KMdDbGeneration: the life of a database's environment, as a counter the
// database shares with its write handles. Opening a new environment,
// closing or destroying the database moves it on; a handle made before then
// holds a Mark that is no longer current, so it knows its transaction died
// with the environment. The counter is shared, so a Mark stays readable
// after the database itself is gone.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

namespace zebsdk {

class KMdDbGeneration {
 public:
  // What a handle remembers of the generation it was made in.
  class Mark {
   public:
    bool isCurrent() const { return counter_ && counter_->load(std::memory_order_acquire) == value_; }

   private:
    friend class KMdDbGeneration;
    Mark(std::shared_ptr<const std::atomic<uint64_t>> counter, uint64_t value)
        : counter_(std::move(counter)), value_(value) {}

    std::shared_ptr<const std::atomic<uint64_t>> counter_;
    uint64_t value_;
  };

  KMdDbGeneration() : counter_(std::make_shared<std::atomic<uint64_t>>(0)) {}
  KMdDbGeneration(const KMdDbGeneration&) = delete;
  KMdDbGeneration& operator=(const KMdDbGeneration&) = delete;

  Mark mark() const { return Mark(counter_, counter_->load(std::memory_order_acquire)); }
  // Every Mark taken before stops being current.
  void advance() { counter_->fetch_add(1, std::memory_order_acq_rel); }

 private:
  std::shared_ptr<std::atomic<uint64_t>> counter_;
};

}  // namespace zebsdk
