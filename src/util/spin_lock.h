// SpinLock: a lock of one atomic flag for sections of a few dozen
// instructions that threads rarely contend for (a read cache's writers of one
// shard), as a capability the thread-safety analysis sees; held through
// ExclusiveLock (scoped_lock.h). A waiter spins on a plain load and yields
// the processor every 64 tries, so a holder that was preempted gets to run.
// Not fair, not recursive; one word, no constructor to run.
#pragma once

#include <atomic>
#include <thread>

#include "util/scoped_lock.h"
#include "util/thread_annotations.h"

namespace zebutil {

class ZEB_CAPABILITY("mutex") SpinLock {
 public:
  SpinLock() = default;
  SpinLock(const SpinLock&) = delete;
  SpinLock& operator=(const SpinLock&) = delete;

  void lock() ZEB_ACQUIRE() {
    for (int spins = 0;; ++spins) {
      if (!held_.load(std::memory_order_relaxed) && !held_.exchange(true, std::memory_order_acquire)) return;
      if (spins >= 64) {
        std::this_thread::yield();
        spins = 0;
      }
    }
  }
  void unlock() ZEB_RELEASE() { held_.store(false, std::memory_order_release); }

 private:
  std::atomic<bool> held_{false};
};

using SpinLockHold = ExclusiveLock<SpinLock>;

}  // namespace zebutil
