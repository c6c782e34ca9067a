// ZEBTimer: a repeating timer on its own thread. The task runs at once when
// the thread starts, then one period after each run ended. stop() ends the
// worker promptly, also while the task runs (no new full wait begins after a
// stop request): it returns once the task is not running and never will
// again, and leaves the join of the worker (which then only leaves its
// wait and ends) to a process-wide list, joined by the next start of any
// timer for the workers that have ended and by the library's unload (or
// the process's exit) for all: never detached, since the SDK can be
// unloaded, and a close does not wait for a thread to be scheduled only
// to end.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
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
  void start(int64_t periodMs, Task task);
  // Clears running, wakes the worker and waits for a run of the task in
  // progress. On the worker thread itself it throws std::system_error
  // (resource deadlock) instead of waiting; the SDK's own tasks never do
  // that. Not to be called concurrently with start.
  void stop();
  bool isRunning() const;

  // The state a worker shares with its timer (and outlives it with).
  struct Shared;

 private:
  static void run(const std::shared_ptr<Shared>& shared);

  std::shared_ptr<Shared> shared_;
  std::thread thread_;
};

// The maintenance task given to the timer by the opening sequence.
void runDbManageTask();
// The process-wide tick count of runDbManageTask (never reset).
int32_t manageTaskTickCount();

}  // namespace zebsdk
