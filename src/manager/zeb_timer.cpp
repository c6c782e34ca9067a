#include "manager/zeb_timer.h"

#include <chrono>
#include <list>
#include <system_error>
#include <utility>

#include "util/mutex.h"

namespace zebsdk {
namespace {

// Beyond this a deadline would overflow the clock's range.
constexpr int64_t kMaxWaitMs = int64_t{100} * 365 * 24 * 3600 * 1000;

}  // namespace

struct ZEBTimer::Shared {
  zebutil::Mutex mutex;
  zebutil::CondVar wakeUp;
  // Signalled when a run of the task ends.
  zebutil::CondVar runEnded;
  // Atomic so that isRunning need not take the mutex; changed under it, so
  // the request cannot slip between the worker's check and its wait.
  std::atomic<bool> running{false};
  bool inTask ZEB_GUARDED_BY(mutex) = false;
  // Set by start before the worker exists.
  Task task ZEB_GUARDED_BY(mutex) = nullptr;
  int64_t periodMs ZEB_GUARDED_BY(mutex) = 0;
  // Set by the worker as its last step: a join then waits for its end alone.
  std::atomic<bool> ended{false};
};

namespace {

using Worker = std::pair<std::thread, std::shared_ptr<ZEBTimer::Shared>>;

// Workers a stop left to be joined. Made on first use and never destroyed
// (a host's static store may stop its timer after this library's statics
// are gone); Joiner below joins them at unload and then has stops join
// their own.
struct Stopped {
  zebutil::Mutex mutex;
  std::list<Worker> workers ZEB_GUARDED_BY(mutex);
};

Stopped& stopped() {
  static Stopped* const list = new Stopped();
  return *list;
}

std::atomic<bool> gJoinAtStop{false};

void joinStopped(bool endedOnly) {
  Stopped& list = stopped();
  std::list<Worker> taken;
  {
    zebutil::MutexLock lock(list.mutex);
    for (auto it = list.workers.begin(); it != list.workers.end();) {
      const auto next = std::next(it);
      if (!endedOnly || it->second->ended.load(std::memory_order_acquire)) {
        taken.splice(taken.end(), list.workers, it);
      }
      it = next;
    }
  }
  for (Worker& worker : taken) worker.first.join();
}

// At the library's unload or the process's exit no worker may be left in
// the library's code.
struct Joiner {
  Joiner() = default;
  Joiner(const Joiner&) = delete;
  Joiner& operator=(const Joiner&) = delete;
  ~Joiner() {
    gJoinAtStop.store(true, std::memory_order_release);
    joinStopped(false);
  }
} gJoiner;

}  // namespace

// Destroying the timer from its own task cannot stop it and ends the
// process (the exception leaves a noexcept destructor); nothing in the SDK
// does so.
ZEBTimer::~ZEBTimer() {
  stop();
}

void ZEBTimer::start(int64_t periodMs, Task task) {
  if (!task || isRunning() || thread_.joinable()) return;
  joinStopped(true);
  auto shared = std::make_shared<Shared>();
  // Held until thread_ is assigned: the worker takes the mutex before its
  // first run, so a task that calls stop sees its own thread in thread_.
  zebutil::MutexLock lock(shared->mutex);
  shared->task = task;
  shared->periodMs = periodMs;
  shared->running.store(true);
  thread_ = std::thread(&ZEBTimer::run, shared);
  shared_ = std::move(shared);
}

void ZEBTimer::stop() {
  if (thread_.joinable() && thread_.get_id() == std::this_thread::get_id()) {
    throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur),
                            "ZEBTimer::stop on its own thread");
  }
  if (!shared_) return;
  Shared& shared = *shared_;
  {
    zebutil::MutexLock lock(shared.mutex);
    shared.running.store(false);
    shared.wakeUp.notifyAll();
    // No run overlaps what the owner does after the stop.
    while (shared.inTask) shared.runEnded.wait(shared.mutex);
  }
  if (thread_.joinable()) {
    if (gJoinAtStop.load(std::memory_order_acquire)) {
      thread_.join();
    } else {
      Stopped& list = stopped();
      zebutil::MutexLock lock(list.mutex);
      list.workers.emplace_back(std::move(thread_), shared_);
    }
  }
  shared_.reset();
}

bool ZEBTimer::isRunning() const {
  return shared_ && shared_->running.load();
}

void ZEBTimer::run(const std::shared_ptr<Shared>& state) {
  Shared& shared = *state;
  shared.mutex.lock();
  while (shared.running.load()) {
    if (Task task = shared.task) {
      // Released while the task runs: the task calls the host, and the host
      // may call back into the SDK from there.
      shared.inTask = true;
      shared.mutex.unlock();
      try {
        task();
      } catch (...) {
        // A thread that lets an exception out ends the host process; the
        // task's own failures are its business.
      }
      shared.mutex.lock();
      shared.inTask = false;
      shared.runEnded.notifyAll();
    }
    if (shared.periodMs > 0 && shared.running.load()) {
      const int64_t period = shared.periodMs < kMaxWaitMs ? shared.periodMs : kMaxWaitMs;
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(period);
      // Until stop's request or the deadline, whichever comes first.
      while (shared.running.load() && shared.wakeUp.waitUntil(shared.mutex, deadline)) {
      }
    }
  }
  shared.mutex.unlock();
  shared.ended.store(true, std::memory_order_release);
}

}  // namespace zebsdk
