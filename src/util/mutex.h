// Mutex: std::mutex as a capability the thread-safety analysis sees (it
// cannot follow a plain std::mutex or std::lock_guard), with a scoped
// MutexLock and a CondVar that waits on it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "util/scoped_lock.h"
#include "util/thread_annotations.h"

namespace zebutil {

class ZEB_CAPABILITY("mutex") Mutex {
 public:
  // Defaulted: a Mutex at namespace scope is constant-initialised wherever
  // std::mutex is (glibc), and so exists before any code runs.
  Mutex() = default;
  ~Mutex() = default;
  // Not copyable: a copy would be a second, unrelated lock.
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() ZEB_ACQUIRE() { mu_.lock(); }
  bool try_lock() ZEB_TRY_ACQUIRE(true) { return mu_.try_lock(); }
  void unlock() ZEB_RELEASE() { mu_.unlock(); }
  // Tells the analysis that the caller holds the lock; checks nothing at
  // run time (std::mutex cannot say who holds it).
  void assertHeld() const ZEB_ASSERT_CAPABILITY(this) {}

 private:
  friend class CondVar;
  std::mutex mu_;
};

using MutexLock = ExclusiveLock<Mutex>;

// A condition variable for a Mutex: a wait requires the mutex held and
// returns with it held again; every wait on one CondVar passes the same
// mutex. No predicate forms: the analysis checks a lambda on its own,
// without the caller's lock, so callers loop instead.
class CondVar {
 public:
  CondVar() = default;
  CondVar(const CondVar&) = delete;
  CondVar& operator=(const CondVar&) = delete;

  void wait(Mutex& mu) ZEB_REQUIRES(mu) {
    std::unique_lock<std::mutex> lock(mu.mu_, std::adopt_lock);
    cv_.wait(lock);
    lock.release();
  }
  // False once the deadline has passed.
  template <class Clock, class Duration>
  bool waitUntil(Mutex& mu, const std::chrono::time_point<Clock, Duration>& deadline) ZEB_REQUIRES(mu) {
    std::unique_lock<std::mutex> lock(mu.mu_, std::adopt_lock);
    const bool inTime = cv_.wait_until(lock, deadline) == std::cv_status::no_timeout;
    lock.release();
    return inTime;
  }
  void notifyOne() { cv_.notify_one(); }
  void notifyAll() { cv_.notify_all(); }

 private:
  std::condition_variable cv_;
};

}  // namespace zebutil
