// RwMutex for Windows: a small writer-preferring lock over std::mutex and
// two condition variables. The system's slim reader/writer lock promises no
// order at all between waiting readers and writers, so a steady stream of
// readers could keep a writer waiting for ever.
//
// Like the POSIX kind it is not recursive: a thread that holds a shared lock
// and asks for it again while a writer waits blocks for ever.
#include <condition_variable>
#include <mutex>

#include "util/rw_mutex.h"

namespace zebutil {

struct RwMutex::Impl {
  std::mutex mu;
  std::condition_variable readerGate;  // readers wait for no writer, active or waiting
  std::condition_variable writerGate;  // writers wait for no holder at all
  unsigned readers = 0;                // shared holders
  unsigned waitingWriters = 0;
  bool writer = false;  // exclusive holder

  bool readerMayEnter() const { return !writer && waitingWriters == 0; }
  bool writerMayEnter() const { return !writer && readers == 0; }
};

RwMutex::RwMutex() : impl_(new Impl) {}

RwMutex::~RwMutex() = default;

void RwMutex::lock() {
  std::unique_lock<std::mutex> guard(impl_->mu);
  ++impl_->waitingWriters;
  impl_->writerGate.wait(guard, [this] { return impl_->writerMayEnter(); });
  --impl_->waitingWriters;
  impl_->writer = true;
}

bool RwMutex::try_lock() {
  std::lock_guard<std::mutex> guard(impl_->mu);
  if (!impl_->writerMayEnter()) return false;
  impl_->writer = true;
  return true;
}

void RwMutex::unlock() {
  // Notified under the mutex: once it is released another thread may take
  // and destroy this lock, condition variables included.
  std::lock_guard<std::mutex> guard(impl_->mu);
  impl_->writer = false;
  if (impl_->waitingWriters > 0) {
    impl_->writerGate.notify_one();
  } else {
    impl_->readerGate.notify_all();
  }
}

void RwMutex::lock_shared() {
  std::unique_lock<std::mutex> guard(impl_->mu);
  impl_->readerGate.wait(guard, [this] { return impl_->readerMayEnter(); });
  ++impl_->readers;
}

bool RwMutex::try_lock_shared() {
  std::lock_guard<std::mutex> guard(impl_->mu);
  if (!impl_->readerMayEnter()) return false;
  ++impl_->readers;
  return true;
}

void RwMutex::unlock_shared() {
  std::lock_guard<std::mutex> guard(impl_->mu);
  --impl_->readers;
  if (impl_->readers == 0 && impl_->waitingWriters > 0) impl_->writerGate.notify_one();
}

}  // namespace zebutil
