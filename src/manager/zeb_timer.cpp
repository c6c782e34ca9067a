#include "manager/zeb_timer.h"

#include <chrono>
#include <system_error>

#include "util/mutex.h"

namespace zebsdk {
namespace {

// Beyond this a deadline would overflow the clock's range.
constexpr int64_t kMaxWaitMs = int64_t{100} * 365 * 24 * 3600 * 1000;

}  // namespace

// Destroying the timer from its own task cannot join and ends the process
// (the exception leaves a noexcept destructor); nothing in the SDK does so.
ZEBTimer::~ZEBTimer() {
  stop();
}

void ZEBTimer::start(int64_t periodMs, Task task) {
  if (!task || running_.load() || thread_.joinable()) return;
  // Held until thread_ is assigned: the worker takes the mutex before its
  // first run, so a task that calls stop sees its own thread in thread_.
  zebutil::MutexLock lock(mutex_);
  task_ = task;
  periodMs_ = periodMs;
  running_.store(true);
  try {
    thread_ = std::thread(&ZEBTimer::run, this);
  } catch (...) {
    running_.store(false);
    throw;
  }
}

void ZEBTimer::stop() {
  if (thread_.joinable() && thread_.get_id() == std::this_thread::get_id()) {
    throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur),
                            "ZEBTimer::stop on its own thread");
  }
  // Taking the mutex once after the request orders it before the worker's
  // next check-then-wait, so the wake-up below cannot be lost.
  running_.store(false);
  { zebutil::MutexLock lock(mutex_); }
  wakeUp_.notifyAll();
  if (thread_.joinable()) thread_.join();
}

bool ZEBTimer::isRunning() const {
  return running_.load();
}

void ZEBTimer::run() {
  mutex_.lock();
  while (running_.load()) {
    if (Task task = task_) {
      // Released while the task runs: the task calls the host, and the host
      // may call back into the SDK from there.
      mutex_.unlock();
      try {
        task();
      } catch (...) {
        // A thread that lets an exception out ends the host process; the
        // task's own failures are its business.
      }
      mutex_.lock();
    }
    if (periodMs_ > 0 && running_.load()) {
      const int64_t period = periodMs_ < kMaxWaitMs ? periodMs_ : kMaxWaitMs;
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(period);
      // Until stop's request or the deadline, whichever comes first.
      while (running_.load() && wakeUp_.waitUntil(mutex_, deadline)) {
      }
    }
  }
  mutex_.unlock();
}

}  // namespace zebsdk
