#include "manager/zeb_timer.h"

#include <chrono>
#include <list>
#include <system_error>
#include <utility>

namespace zebsdk {
namespace {

// Beyond this a deadline would overflow the clock's range.
constexpr int64_t kMaxWaitMs = int64_t{100} * 365 * 24 * 3600 * 1000;

}  // namespace

struct ZEBTimer::Shared {
  std::mutex mutex;
  std::condition_variable wakeUp;
  // Signalled when a run of the task ends.
  std::condition_variable runEnded;
  // Atomic so that isRunning need not take the mutex; changed under it, so
  // the request cannot slip between the worker's check and its wait.
  std::atomic<bool> running{false};
  bool inTask = false;  // under mutex
  // Set by start before the worker exists; read by the worker only.
  Task task = nullptr;
  int64_t periodMs = 0;
  // Set by the worker as its last step: a join then waits for its end alone.
  std::atomic<bool> ended{false};
};

namespace {

// Workers a stop left to be joined. Made on first use and never destroyed
// (a host's static store may stop its timer after this library's statics
// are gone); Joiner below joins them at unload and then has stops join
// their own.
struct Stopped {
  std::mutex mutex;
  std::list<std::pair<std::thread, std::shared_ptr<ZEBTimer::Shared>>> workers;
};

Stopped& stopped() {
  static Stopped* const list = new Stopped();
  return *list;
}

std::atomic<bool> gJoinAtStop{false};

void joinAll(bool endedOnly) {
  Stopped& list = stopped();
  std::list<std::pair<std::thread, std::shared_ptr<ZEBTimer::Shared>>> taken;
  {
    std::lock_guard<std::mutex> lock(list.mutex);
    for (auto it = list.workers.begin(); it != list.workers.end();) {
      auto next = std::next(it);
      if (!endedOnly || it->second->ended.load(std::memory_order_acquire)) {
        taken.splice(taken.end(), list.workers, it);
      }
      it = next;
    }
  }
  for (auto& worker : taken) worker.first.join();
}

// At the library's unload or the process's exit no worker may be left in
// the library's code.
struct Joiner {
  ~Joiner() {
    gJoinAtStop.store(true, std::memory_order_release);
    joinAll(false);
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
  joinAll(true);
  auto shared = std::make_shared<Shared>();
  shared->task = task;
  shared->periodMs = periodMs;
  shared->running.store(true);
  // Held until thread_ is assigned: the worker takes the mutex before its
  // first run, so a task that calls stop sees its own thread in thread_.
  std::lock_guard<std::mutex> lock(shared->mutex);
  thread_ = std::thread(&ZEBTimer::run, shared);
  shared_ = std::move(shared);
}

void ZEBTimer::stop() {
  if (thread_.joinable() && thread_.get_id() == std::this_thread::get_id()) {
    throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur),
                            "ZEBTimer::stop on its own thread");
  }
  if (!shared_) return;
  {
    std::unique_lock<std::mutex> lock(shared_->mutex);
    shared_->running.store(false);
    shared_->wakeUp.notify_all();
    // No run overlaps what the owner does after the stop.
    shared_->runEnded.wait(lock, [this] { return !shared_->inTask; });
  }
  if (thread_.joinable()) {
    if (gJoinAtStop.load(std::memory_order_acquire)) {
      thread_.join();
    } else {
      Stopped& list = stopped();
      std::lock_guard<std::mutex> lock(list.mutex);
      list.workers.emplace_back(std::move(thread_), shared_);
    }
  }
  shared_.reset();
}

bool ZEBTimer::isRunning() const {
  return shared_ && shared_->running.load();
}

void ZEBTimer::run(const std::shared_ptr<Shared>& shared) {
  {
    std::unique_lock<std::mutex> lock(shared->mutex);
    while (shared->running.load()) {
      if (Task task = shared->task) {
        // Released while the task runs: the task calls the host, and the
        // host may call back into the SDK from there.
        shared->inTask = true;
        lock.unlock();
        try {
          task();
        } catch (...) {
          // A thread that lets an exception out ends the host process; the
          // task's own failures are its business.
        }
        lock.lock();
        shared->inTask = false;
        shared->runEnded.notify_all();
      }
      if (shared->periodMs > 0 && shared->running.load()) {
        const int64_t period = shared->periodMs < kMaxWaitMs ? shared->periodMs : kMaxWaitMs;
        shared->wakeUp.wait_for(lock, std::chrono::milliseconds(period),
                                [&shared] { return !shared->running.load(); });
      }
    }
  }
  shared->ended.store(true, std::memory_order_release);
}

}  // namespace zebsdk
