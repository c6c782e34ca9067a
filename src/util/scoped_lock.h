// ExclusiveLock: holds a lock's exclusive side for a scope, in a form the
// thread-safety analysis follows (it cannot see std::lock_guard). Serves
// every lock type with lock() and unlock(): Mutex (MutexLock) and RwMutex
// (WriterMutexLock).
#pragma once

#include "util/thread_annotations.h"

namespace zebutil {

template <typename Lockable>
class ZEB_SCOPED_CAPABILITY ExclusiveLock {
 public:
  explicit ExclusiveLock(Lockable& mu) ZEB_ACQUIRE(mu) : mu_(mu) { mu_.lock(); }
  ~ExclusiveLock() ZEB_RELEASE() { mu_.unlock(); }
  ExclusiveLock(const ExclusiveLock&) = delete;
  ExclusiveLock& operator=(const ExclusiveLock&) = delete;

 private:
  Lockable& mu_;
};

}  // namespace zebutil
