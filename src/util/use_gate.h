// UseGate: counts the threads inside the operations on one object, so that
// a step that frees what those operations use (closing a store, releasing an
// engine table handle) waits until no other thread is inside, and entries
// that come later wait for it (an exclusive section) or fail (closed).
//
// An entry costs the calling thread one atomic add to a counter of its own
// (on a cache line of its own) and one load: operations of different
// threads never write the same memory, so readers scale as if there were no
// gate. Threads get their counters from a process-wide pool of kSlots; the
// threads beyond share one counter, and can enter and leave but never hold
// an exclusive section (the gate cannot tell their own entries from others').
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <thread>

namespace zebutil {

class UseGate {
 public:
  static constexpr size_t kSlots = 128;

  // A gate is closed until reopen when made closed.
  explicit UseGate(bool open = true);
  UseGate(const UseGate&) = delete;
  UseGate& operator=(const UseGate&) = delete;

  // Enters for one operation; false when the gate is closed. While another
  // thread holds an exclusive section it waits, unless the calling thread is
  // inside already (an operation called back from inside another goes on,
  // so that the section's wait for it ends) or holds the section itself.
  // entered receives what leave takes back. Inline: every read of the store
  // comes here, and the usual answer costs one add and one load.
  [[nodiscard]] bool enter(size_t* entered) noexcept {
    const size_t slot = currentSlot();
    *entered = slot;
    // Sequentially consistent, as is the exclusive side's mark and count:
    // either this load sees the mark, or that side's count sees this entry.
    const uint32_t before = counters_[slot].inside.fetch_add(1, std::memory_order_seq_cst);
    const uint32_t state = state_.load(std::memory_order_seq_cst);
    return state == 0 || enterContended(slot, before, state);
  }
  void leave(size_t entered) noexcept { counters_[entered].inside.fetch_sub(1, std::memory_order_release); }

  // Waits until no other thread is inside (the calling thread's own entries
  // do not count) and keeps new entries of other threads waiting until
  // unlockExclusive. False, holding nothing, when that took longer than
  // timeout, the gate is closed, or the calling thread has no counter of
  // its own.
  [[nodiscard]] bool lockExclusive(std::chrono::milliseconds timeout);
  void unlockExclusive() noexcept;

  // From now on every entry fails; then waits up to timeout for the threads
  // inside to leave (the calling thread's own entries do not count). True
  // when none is inside.
  bool close(std::chrono::milliseconds timeout);
  // Lets entries in again.
  void reopen() noexcept;
  bool isClosed() const noexcept { return (state_.load(std::memory_order_acquire) & kClosed) != 0; }

 private:
  static constexpr uint32_t kClosed = 1;
  static constexpr uint32_t kExclusive = 2;
  static constexpr size_t kShared = kSlots;  // the counter of threads without one of their own

  struct alignas(64) Counter {
    std::atomic<uint32_t> inside{0};
  };

  // The calling thread's counter (kShared when it has none of its own).
  static size_t currentSlot() noexcept;
  // enter when the gate was not simply open: the entry counted in before
  // stands, and state is what was read after it.
  bool enterContended(size_t slot, uint32_t before, uint32_t state) noexcept;
  // Whether every counter but own reads zero, waiting until deadline.
  bool drained(size_t own, std::chrono::steady_clock::time_point deadline) const;

  std::array<Counter, kSlots + 1> counters_;
  alignas(64) std::atomic<uint32_t> state_;
  std::atomic<std::thread::id> exclusiveOwner_{};
};

// One entry for a scope; tests false when the gate was closed.
class UseScope {
 public:
  explicit UseScope(UseGate& gate) noexcept : gate_(gate), entered_(gate.enter(&slot_)) {}
  ~UseScope() {
    if (entered_) gate_.leave(slot_);
  }
  UseScope(const UseScope&) = delete;
  UseScope& operator=(const UseScope&) = delete;
  explicit operator bool() const noexcept { return entered_; }

 private:
  UseGate& gate_;
  size_t slot_ = 0;
  const bool entered_;
};

// An exclusive section for a scope (none when gate is null); tests false
// when it could not be had.
class ExclusiveUse {
 public:
  ExclusiveUse(UseGate* gate, std::chrono::milliseconds timeout)
      : gate_(gate), held_(gate != nullptr && gate->lockExclusive(timeout)) {}
  ~ExclusiveUse() {
    if (held_) gate_->unlockExclusive();
  }
  ExclusiveUse(const ExclusiveUse&) = delete;
  ExclusiveUse& operator=(const ExclusiveUse&) = delete;
  explicit operator bool() const noexcept { return gate_ == nullptr || held_; }

 private:
  UseGate* gate_;
  const bool held_;
};

}  // namespace zebutil
