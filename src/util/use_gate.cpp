#include "util/use_gate.h"

namespace zebutil {
namespace {

// The pool of counters, one bit per slot: plain atomics, never destroyed, so
// a thread may still take and give back its slot while static objects go.
std::atomic<uint64_t> gTaken[UseGate::kSlots / 64];

size_t takeSlot() noexcept {
  for (size_t word = 0; word < UseGate::kSlots / 64; ++word) {
    uint64_t bits = gTaken[word].load(std::memory_order_relaxed);
    while (bits != ~uint64_t{0}) {
      size_t bit = 0;
      while ((bits >> bit) & 1u) ++bit;
      if (gTaken[word].compare_exchange_weak(bits, bits | (uint64_t{1} << bit), std::memory_order_relaxed)) {
        return word * 64 + bit;
      }
    }
  }
  return UseGate::kSlots;
}

// The calling thread's slot plus one, 0 until it has one: a plain value, so
// that reading it costs no initialisation check.
thread_local size_t tSlotPlusOne = 0;

// Gives the thread's slot back when the thread ends. A thread that still
// enters gates after that (the main thread's static destructors) uses the
// shared counter, which it can always enter and leave.
struct SlotRelease {
  bool armed = false;
  ~SlotRelease() {
    const size_t given = tSlotPlusOne - 1;
    tSlotPlusOne = UseGate::kSlots + 1;
    if (armed && given < UseGate::kSlots) {
      gTaken[given / 64].fetch_and(~(uint64_t{1} << (given % 64)), std::memory_order_relaxed);
    }
  }
};
thread_local SlotRelease tRelease;

size_t assignSlot() noexcept {
  const size_t slot = takeSlot();
  tSlotPlusOne = slot + 1;
  tRelease.armed = true;  // the first use registers its destructor
  return slot;
}

// Short sections: yield first, then sleep in small steps.
void pause(int round) {
  if (round < 64) {
    std::this_thread::yield();
  } else {
    std::this_thread::sleep_for(std::chrono::microseconds(round < 1024 ? 20 : 200));
  }
}

}  // namespace

UseGate::UseGate(bool open) : state_(open ? 0u : kClosed) {}

// Out of line: from a shared library each use of a thread-local variable may
// cost a call into the dynamic linker; one call per entry, not several.
#if defined(__GNUC__)
__attribute__((noinline))
#endif
size_t
UseGate::currentSlot() noexcept {
  const size_t plusOne = tSlotPlusOne;
  return plusOne != 0 ? plusOne - 1 : assignSlot();
}

bool UseGate::enterContended(size_t slot, uint32_t before, uint32_t state) noexcept {
  Counter& counter = counters_[slot];
  for (int round = 0;; ++round) {
    if (state == 0) return true;
    if ((state & kClosed) == 0) {
      if (slot != kShared && before > 0) return true;  // inside already: the section waits for us
      if (exclusiveOwner_.load(std::memory_order_relaxed) == std::this_thread::get_id()) return true;
    }
    counter.inside.fetch_sub(1, std::memory_order_release);
    if ((state & kClosed) != 0) return false;
    pause(round);
    before = counter.inside.fetch_add(1, std::memory_order_seq_cst);
    state = state_.load(std::memory_order_seq_cst);
  }
}

bool UseGate::drained(size_t own, std::chrono::steady_clock::time_point deadline) const {
  for (int round = 0;; ++round) {
    bool empty = true;
    for (size_t i = 0; i < counters_.size() && empty; ++i) {
      if (i != own && counters_[i].inside.load(std::memory_order_seq_cst) != 0) empty = false;
    }
    if (empty) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    pause(round);
  }
}

bool UseGate::lockExclusive(std::chrono::milliseconds timeout) {
  const size_t own = currentSlot();
  if (own == kShared) return false;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  uint32_t state = state_.load(std::memory_order_relaxed);
  for (int round = 0;; ++round) {
    if ((state & kClosed) != 0) return false;
    if ((state & kExclusive) == 0 &&
        state_.compare_exchange_weak(state, state | kExclusive, std::memory_order_seq_cst)) {
      break;
    }
    if ((state & kExclusive) != 0) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      pause(round);
      state = state_.load(std::memory_order_relaxed);
    }
  }
  if (!drained(own, deadline)) {
    state_.fetch_and(~kExclusive, std::memory_order_seq_cst);
    return false;
  }
  exclusiveOwner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
  return true;
}

void UseGate::unlockExclusive() noexcept {
  exclusiveOwner_.store(std::thread::id(), std::memory_order_relaxed);
  state_.fetch_and(~kExclusive, std::memory_order_seq_cst);
}

bool UseGate::close(std::chrono::milliseconds timeout) {
  state_.fetch_or(kClosed, std::memory_order_seq_cst);
  // A thread on the shared counter cannot leave out entries of its own.
  const size_t own = currentSlot();
  return drained(own == kShared ? counters_.size() : own, std::chrono::steady_clock::now() + timeout);
}

void UseGate::reopen() noexcept {
  state_.fetch_and(~kClosed, std::memory_order_seq_cst);
}

}  // namespace zebutil
