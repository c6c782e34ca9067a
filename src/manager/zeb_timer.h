// ZEBTimer: a repeating timer on its own thread. The task runs at once when
// the thread starts, then one period after each run ended. stop() ends the
// worker promptly, also while the task runs (no new full wait begins after a
// stop request), and joins it; the owner stops before it goes (never
// detached: the SDK can be unloaded).
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

#include "util/mutex.h"
#include "util/thread_annotations.h"

namespace zebsdk {

class ZEBTimer {
 public:
  using Task = void (*)();

  ZEBTimer() = default;
  ~ZEBTimer();
  ZEBTimer(const ZEBTimer&) = delete;
  ZEBTimer& operator=(const ZEBTimer&) = delete;

  // Starts the worker unless running or task is null. Throws std::system_error
  // when the thread cannot be created. Not to be called concurrently with
  // stop or from the task.
  void start(int64_t periodMs, Task task) ZEB_EXCLUDES(mutex_);
  // Clears running, wakes and joins the worker. On the worker thread itself
  // it throws std::system_error (resource deadlock) instead of joining; the
  // SDK's own tasks never do that. Not to be called concurrently with start.
  void stop() ZEB_EXCLUDES(mutex_);
  bool isRunning() const;

 private:
  void run() ZEB_EXCLUDES(mutex_);

  // Held by the worker between runs; released while the task runs and
  // while it waits.
  zebutil::Mutex mutex_;
  zebutil::CondVar wakeUp_;
  // Atomic so that stop need not wait for a running task to clear it; stop
  // then takes mutex_ once, so the request cannot slip between the worker's
  // check and its wait.
  std::atomic<bool> running_{false};
  // Set by start before the worker exists; read by the worker only (both
  // under mutex_).
  Task task_ ZEB_GUARDED_BY(mutex_) = nullptr;
  int64_t periodMs_ ZEB_GUARDED_BY(mutex_) = 0;
  std::thread thread_;
};

// The maintenance task given to the timer by the opening sequence.
void runDbManageTask();
// The process-wide tick count of runDbManageTask (never reset).
int32_t manageTaskTickCount();

}  // namespace zebsdk
