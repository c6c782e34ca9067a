// A writer-preferring reader/writer lock: once a writer waits, new readers
// wait until it has finished (glibc's std::shared_mutex prefers readers).
// Satisfies SharedMutex, so std::shared_lock / std::unique_lock work with it.
#pragma once

#include <memory>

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

}  // namespace zebutil
