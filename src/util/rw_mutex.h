// A writer-preferring reader/writer lock: once a writer waits, new readers
// wait until it has finished (glibc's std::shared_mutex prefers readers).
// Take it through WriterMutexLock / ReaderMutexLock: the thread-safety
// analysis follows those, not std::unique_lock or std::shared_lock.
#pragma once

#include <memory>

#include "util/scoped_lock.h"
#include "util/thread_annotations.h"

namespace zebutil {

class ZEB_CAPABILITY("mutex") RwMutex {
 public:
  RwMutex();
  ~RwMutex();
  RwMutex(const RwMutex&) = delete;
  RwMutex& operator=(const RwMutex&) = delete;

  void lock() ZEB_ACQUIRE();
  bool try_lock() ZEB_TRY_ACQUIRE(true);
  void unlock() ZEB_RELEASE();
  void lock_shared() ZEB_ACQUIRE_SHARED();
  bool try_lock_shared() ZEB_TRY_ACQUIRE_SHARED(true);
  void unlock_shared() ZEB_RELEASE_SHARED();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

using WriterMutexLock = ExclusiveLock<RwMutex>;

class ZEB_SCOPED_CAPABILITY ReaderMutexLock {
 public:
  explicit ReaderMutexLock(RwMutex& mu) ZEB_ACQUIRE_SHARED(mu) : mu_(mu) { mu_.lock_shared(); }
  ~ReaderMutexLock() ZEB_RELEASE() { mu_.unlock_shared(); }
  ReaderMutexLock(const ReaderMutexLock&) = delete;
  ReaderMutexLock& operator=(const ReaderMutexLock&) = delete;

 private:
  RwMutex& mu_;
};

}  // namespace zebutil
