// HostOnce: a once-per-process value whose computation calls the host (a
// settings read), kept without holding any lock while the host runs.
//
// The first caller computes it; concurrent first callers on other threads
// wait for that result, so every caller sees the same value. A caller on the
// computing thread itself (the host's callback called back into the SDK)
// gets the fallback at once and nothing is published for it: it never waits
// for itself.
#pragma once

#include <atomic>
#include <thread>

#include "util/mutex.h"
#include "util/thread_annotations.h"

namespace zebsdk {

template <typename T>
class HostOnce {
 public:
  explicit HostOnce(T fallback) : value_(fallback), fallback_(fallback) {}
  HostOnce(const HostOnce&) = delete;
  HostOnce& operator=(const HostOnce&) = delete;

  template <typename Compute>
  T get(Compute&& compute) ZEB_EXCLUDES(mutex_) {
    if (state_.load(std::memory_order_acquire) == kDone) return value_;
    int expected = kIdle;
    if (state_.compare_exchange_strong(expected, kRunning, std::memory_order_acq_rel)) {
      owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
      T computed = fallback_;
      try {
        computed = compute();
      } catch (...) {
        // A host that throws leaves the fallback, as if it had no answer.
      }
      finish(computed);
      return computed;
    }
    if (owner_.load(std::memory_order_relaxed) == std::this_thread::get_id()) return fallback_;
    zebutil::MutexLock lock(mutex_);
    while (state_.load(std::memory_order_acquire) != kDone) done_.wait(mutex_);
    return value_;
  }

 private:
  static constexpr int kIdle = 0;
  static constexpr int kRunning = 1;
  static constexpr int kDone = 2;

  void finish(T computed) ZEB_EXCLUDES(mutex_) {
    {
      zebutil::MutexLock lock(mutex_);
      value_ = computed;
      state_.store(kDone, std::memory_order_release);
    }
    done_.notifyAll();
  }

  std::atomic<int> state_{kIdle};
  std::atomic<std::thread::id> owner_{};
  // Taken by the computing thread to publish and by the threads that wait
  // for it. value_ is not guarded by it: once state_ reads kDone (acquire)
  // value_ is written for good, and the fast path reads it without a lock.
  zebutil::Mutex mutex_;
  zebutil::CondVar done_;
  T value_;
  const T fallback_;
};

}  // namespace zebsdk
