// RwMutex over a pthread reader/writer lock of the writer-preferring kind:
// glibc's default kind (and so std::shared_mutex) lets a steady stream of
// readers starve a writer forever.
#include <pthread.h>

#include <system_error>

#include "util/rw_mutex.h"

namespace zebutil {

struct RwMutex::Impl {
  pthread_rwlock_t lock;
};

namespace {

[[noreturn]] void throwLockError(int rc, const char* what) {
  throw std::system_error(rc, std::generic_category(), what);
}

// A lock call that fails (EDEADLK, EAGAIN) would leave the caller believing
// it holds the lock.
void checked(int rc, const char* what) {
  if (rc != 0) throwLockError(rc, what);
}

}  // namespace

RwMutex::RwMutex() : impl_(new Impl) {
  pthread_rwlockattr_t attr;
  int rc = pthread_rwlockattr_init(&attr);
  if (rc != 0) throwLockError(rc, "pthread_rwlockattr_init");
  // Non-recursive is the only writer-preferring kind glibc offers: a thread
  // holding a shared lock must not take it again while a writer may wait.
  rc = pthread_rwlockattr_setkind_np(&attr, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
  if (rc == 0) rc = pthread_rwlock_init(&impl_->lock, &attr);
  pthread_rwlockattr_destroy(&attr);
  if (rc != 0) throwLockError(rc, "pthread_rwlock_init");
}

RwMutex::~RwMutex() {
  pthread_rwlock_destroy(&impl_->lock);
}

void RwMutex::lock() {
  checked(pthread_rwlock_wrlock(&impl_->lock), "RwMutex::lock");
}

bool RwMutex::try_lock() {
  return pthread_rwlock_trywrlock(&impl_->lock) == 0;
}

void RwMutex::unlock() {
  pthread_rwlock_unlock(&impl_->lock);
}

void RwMutex::lock_shared() {
  checked(pthread_rwlock_rdlock(&impl_->lock), "RwMutex::lock_shared");
}

bool RwMutex::try_lock_shared() {
  return pthread_rwlock_tryrdlock(&impl_->lock) == 0;
}

void RwMutex::unlock_shared() {
  pthread_rwlock_unlock(&impl_->lock);
}

}  // namespace zebutil
