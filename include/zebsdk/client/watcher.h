/// \file
/// Watcher: tells a host when values in one sub-database change, whichever
/// process changed them.
///
///   zebsdk::client::Watcher watcher = zebsdk::client::Watcher::start(
///       store, zebsdk::client::WatchTarget::keys("editor", {"theme", "font"}),
///       [](const std::string& subDb, const std::string& key,
///          const std::optional<std::string>& value) { ... });
///
/// After each commit returns, the SDK (this release on) writes one byte to
/// "<folder>.notify" beside the database folder; a watcher sleeps on that
/// file (change_wait.h: inotify on Linux, ReadDirectoryChangesW on the
/// folder holding it on Windows) and reads at once when it is
/// written, whichever process committed. It still reads every
/// kSafetyPollInterval (60 s, or the interval when longer), for writers of an
/// older release that never signal; an idle watcher wakes for nothing else.
/// Where the file cannot be watched (a directory, a link or another user's
/// file at its name, no inotify, a folder Windows cannot watch) the watcher
/// polls every
/// interval (default 500 ms, counted from the end of one poll to the start of
/// the next) and says so once in the host's log; pushed() tells which. So the
/// interval is the polling period where commits are not pushed, and only
/// lengthens the safety poll where they are. A read, pushed or polled, goes
/// through the handler's own operations:
///   1. subDbNames: is the watched sub-database there at all?
///   2. subDbKeys of it, only when it exists;
///   3. multiRead (best effort) of only the watched keys that step 2 listed.
/// Reading a table that does not exist makes the SDK log "Unable to open named
/// database" and record a storage error for the thread; asking for the names
/// first means an idle watcher never does that, so it leaves no line in the
/// host's log and no error record behind. The three steps are three read
/// transactions: a commit that lands between them is seen, whole, at the next
/// poll at the latest.
///
/// Several commits close together: a read reports the state it finds, so
/// commits that land before it (or during the read before) show as their
/// final state, each changed key once; nothing is lost, but intermediate
/// values of one key may not be seen.
///
/// Events: the first poll that reads the store takes the baseline and reports
/// nothing (a watcher tells of changes, not of what was there). Every later
/// poll compares what it read with what the previous one saw and reports each
/// key whose value differs once: the new value, or nullopt for a key that is
/// gone (removed, or its sub-database dropped). Changes of one poll come in
/// key order (byte order), after those of the previous poll; several commits
/// between two polls show as their final state (a key added and removed again
/// in between shows nothing). Deferred writes show once they are flushed, since
/// reads do not see them before. A poll whose read fails (a store that did not
/// open, a handler that was uninitialized) reports nothing and keeps the last
/// state, so a read failure never looks like a removal. Only a change racing a
/// poll can make one fail: a sub-database dropped between a poll's listing and
/// its read is then a failed read, logged by the SDK like any other, and the
/// next poll reports the drop.
///
/// A GUI's thread: the callback posts the event to that thread's queue and
/// returns (docs/change-notifications.md shows it for a plain event loop).
///
/// Own writes: WatchOptions::ownWrites = false leaves out the changes this
/// process made through a Store (own_writes.h says what counts).
///
/// Threads and lifetime: callbacks run one at a time on the watcher's thread;
/// an exception leaving a callback is dropped. A Watcher object, like any
/// standard object, is used by one thread at a time. The watcher takes a handler
/// reference of its own, so the handler and the module stay alive while it
/// polls even if the host's Store goes first. The destructor (or stop())
/// stops and joins the thread: once it returns no callback runs or will run.
/// A callback may start watchers and destroy other watchers (the destructor
/// then waits for that watcher's thread; two callbacks that destroy each
/// other's watchers at the same time wait for each other forever, like any
/// two threads joining each other). A callback may also destroy its own
/// watcher: a thread cannot join itself, so then the destructor only asks the
/// thread to stop and hands the thread to a process-wide reaper; the thread
/// returns from the callback, makes no further call into the SDK or the
/// callback, gives its handler reference back and ends; the reaper joins it at
/// the next start or destruction of any watcher, and at the latest when static
/// objects are destroyed at exit. No thread is ever detached: an SDK module
/// may be unloaded, and a detached thread could still be running in it.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "change_wait.h"
#include "handler_ref.h"
#include "host_services.h"
#include "own_writes.h"
#include "store.h"
#include "typed_value.h"

namespace zebsdk {
namespace client {

/// The pause between two polls when none is given.
constexpr std::chrono::milliseconds kDefaultWatchInterval{500};

/// How a watcher runs.
struct WatchOptions {
  /// The polling period where changes are not pushed (see the top of this file).
  std::chrono::milliseconds interval = kDefaultWatchInterval;
  /// False: leave out the changes this process made through a Store (see
  /// own_writes.h for what counts); true, the default: report them too.
  bool ownWrites = true;
};

/// What a watcher looks at: every key of one sub-database, or some of them.
class WatchTarget {
 public:
  /// Every key of the sub-database name.
  static WatchTarget subDb(std::string name) { return WatchTarget(std::move(name), {}, true); }
  /// Only keys of the sub-database name.
  static WatchTarget keys(std::string name, std::vector<std::string> keys) {
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    return WatchTarget(std::move(name), std::move(keys), false);
  }

  /// The watched sub-database.
  const std::string& subDbName() const noexcept { return name_; }
  /// True when every key is watched.
  bool allKeys() const noexcept { return all_; }
  /// Sorted, without duplicates; empty when allKeys().
  const std::vector<std::string>& keys() const noexcept { return keys_; }
  /// True when key is watched.
  bool covers(const std::string& key) const {
    return all_ || std::binary_search(keys_.begin(), keys_.end(), key);
  }

 private:
  WatchTarget(std::string name, std::vector<std::string> keys, bool all)
      : name_(std::move(name)), keys_(std::move(keys)), all_(all) {}

  std::string name_;
  std::vector<std::string> keys_;
  bool all_;
};

/// One change a poll found.
struct WatchEvent {
  /// The sub-database.
  std::string subDb;
  /// The key that changed.
  std::string key;
  /// Its new value; nullopt when the key is gone.
  std::optional<std::string> value;  // nullopt: the key is gone

  /// Same sub-database, key and value.
  bool operator==(const WatchEvent& o) const { return subDb == o.subDb && key == o.key && value == o.value; }
};

/// Called on the watcher's thread with each change: the new value, or nullopt for a key that is gone.
using WatchCallback = std::function<void(const std::string& subDb, const std::string& key,
                                         const std::optional<std::string>& value)>;

/// One watcher's reading and comparing, without a thread: what each poll of a
/// Watcher does. Not thread-safe; the store must outlive it. Hosts that poll
/// on a loop of their own (and the benchmark) use it directly.
class WatchPoller {
 public:
  /// Polls target through store; the first poll takes the baseline.
  WatchPoller(const Store* store, WatchTarget target) : store_(store), target_(std::move(target)) {}

  /// Reads the watched values and appends the changes since the last
  /// successful poll to *events (none for the first: the baseline). False,
  /// with nothing appended and the last state kept, when a read failed.
  bool poll(std::vector<WatchEvent>* events) {
    std::map<std::string, std::string> now;
    if (!read(&now)) return false;
    if (baseline_) diff(now, events);
    seen_ = std::move(now);
    baseline_ = true;
    return true;
  }

  /// True once a poll has read the store.
  bool hasBaseline() const noexcept { return baseline_; }
  /// What is watched.
  const WatchTarget& target() const noexcept { return target_; }

 private:
  bool read(std::map<std::string, std::string>* now) const {
    const std::string& name = target_.subDbName();
    std::optional<std::vector<std::string>> names = store_->subDbNames();
    if (!names) return false;
    if (std::find(names->begin(), names->end(), name) == names->end()) return true;  // absent: no keys

    std::optional<std::vector<std::string>> keys = store_->subDbKeys(name);
    if (!keys) return false;  // dropped since step 1, or unreadable: try again next time
    if (!target_.allKeys()) {
      keys->erase(std::remove_if(keys->begin(), keys->end(),
                                 [this](const std::string& key) { return !target_.covers(key); }),
                  keys->end());
    }
    if (keys->empty()) return true;

    // Best effort: a key removed since step 2 is simply not in the result.
    std::optional<std::map<std::string, std::string>> values =
        store_->multiRead(name, *keys, Batch::BestEffort);
    if (!values) return false;
    *now = std::move(*values);
    return true;
  }

  /// Walks both sorted maps at once: every key in either, in key order.
  void diff(const std::map<std::string, std::string>& now, std::vector<WatchEvent>* events) const {
    const std::string& name = target_.subDbName();
    auto was = seen_.begin();
    auto is = now.begin();
    while (was != seen_.end() || is != now.end()) {
      if (is == now.end() || (was != seen_.end() && was->first < is->first)) {
        events->push_back({name, was->first, std::nullopt});
        ++was;
      } else if (was == seen_.end() || is->first < was->first) {
        events->push_back({name, is->first, is->second});
        ++is;
      } else {
        if (was->second != is->second) events->push_back({name, is->first, is->second});
        ++was;
        ++is;
      }
    }
  }

  const Store* store_;
  WatchTarget target_;
  std::map<std::string, std::string> seen_;
  bool baseline_ = false;
};

namespace detail {

/// A watcher's thread and what it shares with its owner.
class WatchState {
 public:
  WatchState(HandlerRef ref, WatchTarget target, WatchCallback callback, std::chrono::milliseconds interval,
             bool ownWrites = true)
      : store_(std::move(ref)),
        poller_(&store_, std::move(target)),
        callback_(std::move(callback)),
        interval_(interval),
        ownWrites_(ownWrites),
        wait_(store_.dbPath().value_or(std::string())) {
    if (!ownWrites_) OwnWrites::instance().use(true);
    if (!wait_.pushed()) {
      clientLog("zebsdk::client::Watcher", 1,
                "change notification unavailable at " + (wait_.path().empty() ? "(no store)" : wait_.path()) +
                    "; polling every " + std::to_string(interval_.count()) + " ms");
    }
  }

  /// True while commits wake the thread (see change_wait.h).
  bool pushed() const noexcept { return wait_.pushed(); }

  ~WatchState() {
    if (!ownWrites_) OwnWrites::instance().use(false);
  }

  WatchState(const WatchState&) = delete;
  WatchState& operator=(const WatchState&) = delete;

  /// Starts the thread; false when it cannot.
  bool launch() noexcept {
    try {
      // Assigned under mutex_, which run() takes first: the thread reads
      // thread_ only after the assignment.
      std::lock_guard<std::mutex> lock(mutex_);
      thread_ = std::thread([this] { run(); });
      return true;
    } catch (...) {
      return false;
    }
  }

  /// Asks the thread to stop. True when the caller is the thread itself
  /// (inside a callback), which then must not join it.
  bool requestStop() noexcept {
    bool self;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
      self = thread_.get_id() == std::this_thread::get_id();
    }
    wake_.notify_all();
    wait_.wake();
    return self;
  }

  /// Off the thread only, after requestStop.
  void join() noexcept {
    try {
      if (thread_.joinable()) thread_.join();
    } catch (...) {
    }
  }

  bool onThread() const noexcept {
    std::lock_guard<std::mutex> lock(mutex_);
    return thread_.get_id() == std::this_thread::get_id();
  }

  /// The thread's last step is done: joining it does not wait for anything.
  bool exited() const noexcept {
    std::lock_guard<std::mutex> lock(mutex_);
    return exited_;
  }

  uint64_t polls() const noexcept {
    std::lock_guard<std::mutex> lock(mutex_);
    return polls_;
  }

  bool waitForPolls(uint64_t count, std::chrono::milliseconds timeout) const noexcept {
    try {
      std::unique_lock<std::mutex> lock(mutex_);
      // Waiting on the thread for the thread itself would never end.
      if (thread_.get_id() == std::this_thread::get_id()) return polls_ >= count;
      return wake_.wait_for(lock, timeout, [&] { return polls_ >= count || exited_; }) && polls_ >= count;
    } catch (...) {
      return false;
    }
  }

 private:
  bool stopping() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return stop_;
  }

  void run() noexcept {
    { std::lock_guard<std::mutex> lock(mutex_); }
    std::vector<WatchEvent> events;
    for (;;) {
      events.clear();
      bool read = false;
      try {
        read = poller_.poll(&events);
      } catch (...) {
        read = false;  // out of memory: nothing reported, try again
      }
      for (const WatchEvent& event : events) {
        if (stopping()) break;
        try {
          if (!ownWrites_ && OwnWrites::instance().mine(event.subDb, event.key, event.value)) continue;
          if (callback_) callback_(event.subDb, event.key, event.value);
        } catch (...) {
        }
      }
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (read) ++polls_;
        wake_.notify_all();
        if (stop_) break;
      }
      // Pushed: the next read follows the next commit's signal at once,
      // whatever the interval; signals that come during a read make one
      // read after it. Polled: every interval.
      wait_.wait(wait_.pushed() ? std::max(interval_, kSafetyPollInterval) : interval_);
      if (stopping()) break;
    }
    /// Nothing of the SDK is used after this: the handler reference goes back
    /// here, on the thread, so that a watcher stopped inside its own callback
    /// holds the module no longer than it runs in it.
    store_.close();
    std::lock_guard<std::mutex> lock(mutex_);
    exited_ = true;
    wake_.notify_all();
  }

  /// Constant after construction; used by the thread only.
  Store store_;
  WatchPoller poller_;
  const WatchCallback callback_;
  const std::chrono::milliseconds interval_;
  const bool ownWrites_;
  ChangeWait wait_;  // wake() from any thread, wait() on the thread only

  mutable std::mutex mutex_;
  mutable std::condition_variable wake_;  // polls_ and exited_ for waiters
  std::thread thread_;                    // guarded by mutex_ while the thread may read it
  bool stop_ = false;                     // guarded by mutex_
  bool exited_ = false;                   // guarded by mutex_
  uint64_t polls_ = 0;                    // guarded by mutex_
};

/// Joins the threads of watchers destroyed inside their own callbacks.
/// Deliberately a function-local static that is destroyed at exit: its
/// destructor joins what is left, so no watcher thread outlives the program's
/// static objects.
class WatchReaper {
 public:
  static WatchReaper& instance() noexcept {
    static WatchReaper reaper;
    return reaper;
  }

  /// Called by the thread of state, from inside its callback.
  void adopt(std::shared_ptr<WatchState> state) noexcept {
    try {
      std::lock_guard<std::mutex> lock(mutex_);
      pending_.push_back(std::move(state));
    } catch (...) {
      // Out of memory: keep the state alive forever rather than destroy a
      // thread object that still runs (which would end the process).
      new (std::nothrow) std::shared_ptr<WatchState>(std::move(state));
    }
  }

  /// Joins the threads that have ended; never waits for one still running
  /// (that one may be waiting for the caller).
  void collect() noexcept {
    std::vector<std::shared_ptr<WatchState>> done;
    try {
      std::lock_guard<std::mutex> lock(mutex_);
      auto keep = std::partition(pending_.begin(), pending_.end(), [](const std::shared_ptr<WatchState>& s) {
        return !s->exited() || s->onThread();
      });
      done.assign(std::make_move_iterator(keep), std::make_move_iterator(pending_.end()));
      pending_.erase(keep, pending_.end());
    } catch (...) {
      return;
    }
    for (auto& state : done) state->join();
  }

  ~WatchReaper() {
    std::vector<std::shared_ptr<WatchState>> left;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      left.swap(pending_);
    }
    for (auto& state : left) {
      if (state->onThread()) {
        // exit() called inside a callback: this thread cannot join itself.
        new (std::nothrow) std::shared_ptr<WatchState>(std::move(state));
      } else {
        state->join();
      }
    }
  }

 private:
  WatchReaper() = default;

  std::mutex mutex_;
  std::vector<std::shared_ptr<WatchState>> pending_;  // guarded by mutex_
};

}  // namespace detail

/// Tells a host, on a thread of its own, when watched values change in any process (see the top of this
/// file). Movable, not copyable.
class Watcher {
 public:
  /// Watches nothing.
  Watcher() noexcept = default;

  /// Starts watching target through a handler reference of its own, taken
  /// from the exports store was opened with. Watches nothing when store holds
  /// nothing or the thread cannot start. interval below 1 ms counts as 1 ms.
  static Watcher start(const Store& store, WatchTarget target, WatchCallback callback,
                       std::chrono::milliseconds interval = kDefaultWatchInterval) noexcept {
    if (!store) return Watcher();
    return start(HandlerRef::acquire(store.ref().exports()), std::move(target), std::move(callback),
                 interval);
  }

  /// The same with options (an interval, and whether this process's own
  /// changes are reported).
  static Watcher start(const Store& store, WatchTarget target, WatchCallback callback,
                       WatchOptions options) noexcept {
    if (!store) return Watcher();
    return start(HandlerRef::acquire(store.ref().exports()), std::move(target), std::move(callback), options);
  }

  /// The same with a reference the caller took; its handler must be
  /// initialized (the watcher does not initialize it).
  static Watcher start(HandlerRef ref, WatchTarget target, WatchCallback callback,
                       std::chrono::milliseconds interval = kDefaultWatchInterval) noexcept {
    WatchOptions options;
    options.interval = interval;
    return start(std::move(ref), std::move(target), std::move(callback), options);
  }

  /// The same with a reference the caller took, and options.
  static Watcher start(HandlerRef ref, WatchTarget target, WatchCallback callback,
                       WatchOptions options) noexcept {
    detail::WatchReaper::instance().collect();
    Watcher watcher;
    if (!ref) return watcher;
    try {
      auto state = std::make_shared<detail::WatchState>(
          std::move(ref), std::move(target), std::move(callback),
          std::max(options.interval, std::chrono::milliseconds(1)), options.ownWrites);
      if (state->launch()) watcher.state_ = std::move(state);
    } catch (...) {
    }
    return watcher;
  }

  /// Watches one key and hands its value decoded as T (typed_value.h): the
  /// stored value when it decodes, otherwise (removed, dropped, or a text
  /// that is not T's encoding) fallback.
  ///
  ///   auto w = Watcher::start<int>(store, "editor", "fontSize", 12, [](int size) { ... });
  template <typename T, typename Fn>
  static Watcher start(const Store& store, std::string subDb, std::string key, T fallback, Fn fn,
                       std::chrono::milliseconds interval = kDefaultWatchInterval) noexcept {
    static_assert(HasValueCodec<T>::value, "Watcher::start<T> needs a type with a ValueCodec");
    try {
      WatchCallback callback = [fallback = std::move(fallback), fn = std::move(fn)](
                                   const std::string&, const std::string&,
                                   const std::optional<std::string>& value) {
        std::optional<T> decoded;
        if (value) decoded = ValueCodec<T>::decode(*value);
        fn(decoded ? *decoded : fallback);
      };
      return start(store, WatchTarget::keys(std::move(subDb), {std::move(key)}), std::move(callback),
                   interval);
    } catch (...) {
      return Watcher();
    }
  }

  /// The same, with the default store declared for the key (setDefaults,
  /// decoded as T when the watch starts) as the fallback, or T{} when it
  /// declared none that decodes:
  ///
  ///   store.setDefaults("editor", {{"fontSize", "12"}});
  ///   auto w = Watcher::start<int>(store, "editor", "fontSize", [](int size) { ... });  // 12 once removed
  template <typename T, typename Fn, typename = std::enable_if_t<std::is_invocable_v<Fn&, T>>>
  static Watcher start(const Store& store, std::string subDb, std::string key, Fn fn,
                       std::chrono::milliseconds interval = kDefaultWatchInterval) noexcept {
    static_assert(HasValueCodec<T>::value, "Watcher::start<T> needs a type with a ValueCodec");
    try {
      std::optional<T> fallback;
      if (std::optional<std::string> declared = store.declaredDefault(subDb, key))
        fallback = ValueCodec<T>::decode(*declared);
      return start<T>(store, std::move(subDb), std::move(key), fallback ? std::move(*fallback) : T{},
                      std::move(fn), interval);
    } catch (...) {
      return Watcher();
    }
  }

  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;
  /// Takes other's thread; other watches nothing afterwards.
  Watcher(Watcher&& other) noexcept : state_(std::move(other.state_)) {}
  /// Stops this watcher, then takes other's thread.
  Watcher& operator=(Watcher&& other) noexcept {
    if (this != &other) {
      stop();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  /// Stops and joins the thread (see stop()).
  ~Watcher() { stop(); }

  /// True while watching.
  explicit operator bool() const noexcept { return static_cast<bool>(state_); }

  /// Stops and joins the thread (see the top of this file for a call inside
  /// the watcher's own callback); afterwards watches nothing.
  void stop() noexcept {
    std::shared_ptr<detail::WatchState> state = std::move(state_);
    if (!state) return;
    if (state->requestStop()) {
      detail::WatchReaper::instance().adopt(std::move(state));
      return;
    }
    state->join();
    detail::WatchReaper::instance().collect();
  }

  /// True when commits of any process wake this watcher; false when it
  /// polls every interval (see the top of this file).
  bool pushed() const noexcept { return state_ && state_->pushed(); }
  /// Polls that read the store so far, the baseline included.
  uint64_t polls() const noexcept { return state_ ? state_->polls() : 0; }
  /// Waits until polls() reaches count; false on timeout or when the thread
  /// ended first. Inside this watcher's own callback (which holds its thread)
  /// it answers at once.
  bool waitForPolls(uint64_t count, std::chrono::milliseconds timeout) const noexcept {
    return state_ && state_->waitForPolls(count, timeout);
  }

 private:
  std::shared_ptr<detail::WatchState> state_;
};

}  // namespace client
}  // namespace zebsdk
