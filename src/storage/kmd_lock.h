// Scoped locks on zebutil::RwMutex that the thread-safety analysis follows
// (std::unique_lock and std::shared_lock carry no annotations).
#pragma once

#include "util/rw_mutex.h"
#include "util/thread_annotations.h"

namespace zebsdk {

// Each guard locks its RwMutex in the constructor and unlocks it in the destructor, one
// exclusively and one shared, so leaving the scope by return or exception gives the lock back.
class ZEB_SCOPED_CAPABILITY KMdExclusiveLock {
 public:
  explicit KMdExclusiveLock(zebutil::RwMutex& mutex) ZEB_ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
  ~KMdExclusiveLock() ZEB_RELEASE() { mutex_.unlock(); }
  KMdExclusiveLock(const KMdExclusiveLock&) = delete;
  KMdExclusiveLock& operator=(const KMdExclusiveLock&) = delete;

 private:
  // A reference, so the mutex must outlive the guard.
  zebutil::RwMutex& mutex_;
};

class ZEB_SCOPED_CAPABILITY KMdSharedLock {
 public:
  explicit KMdSharedLock(zebutil::RwMutex& mutex) ZEB_ACQUIRE_SHARED(mutex) : mutex_(mutex) {
    mutex_.lock_shared();
  }
  // ZEB_RELEASE without an argument covers whatever the constructor acquired, here the shared
  // hold.
  ~KMdSharedLock() ZEB_RELEASE() { mutex_.unlock_shared(); }
  KMdSharedLock(const KMdSharedLock&) = delete;
  KMdSharedLock& operator=(const KMdSharedLock&) = delete;

 private:
  zebutil::RwMutex& mutex_;
};

}  // namespace zebsdk
