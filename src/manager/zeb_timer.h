// ZEBTimer: a repeating timer on its own thread. The task runs at once when
// the thread starts, then one period after each run ended. stop() ends the
// worker promptly, also while the task runs (no new full wait begins after a
// stop request), and joins it; the owner stops before it goes (never
// detached: the SDK can be unloaded).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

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
  // when the thread cannot be created.
  void start(int64_t periodMs, Task task);
  // Clears running, wakes and joins the worker. On the worker thread itself
  // it throws std::system_error (resource deadlock) instead of joining.
  void stop();
  bool isRunning() const;

 private:
  void run();

  mutable std::mutex mutex_;
  std::condition_variable wakeUp_;
  bool running_ ZEB_GUARDED_BY(mutex_) = false;
  Task task_ = nullptr;
  int64_t periodMs_ = 0;
  std::thread thread_;
};

// The maintenance task given to the timer by the opening sequence.
void runDbManageTask();
// The process-wide tick count of runDbManageTask (never reset).
int32_t manageTaskTickCount();

}  // namespace zebsdk
