/// \file
/// Store: the configuration store as a host sees it through the client layer.
/// It owns one handler reference, initializes the handler with the process's
/// HostServices, and offers the data operations with std::string_view in and
/// std::optional / bool out.
///
/// Errors are values: every operation is noexcept and answers false or
/// nullopt for a refused or failed call (no handler, a database that did not
/// open, a missing key, another writer holding the write transaction, out of
/// memory). lastError() says why, for the calling thread's last call (error.h).
/// Keys, values and sub-database names are texts: one holding a NUL byte
/// cannot travel through the SDK's interface and is refused rather than cut
/// short.
///
/// Busy is not failure: the SDK never waits for a writer (another thread's
/// WriteTxn or write, another process's writer) and fails such a write at
/// once. The Store retries a write refused as busy, with backoff, for up to
/// its busy timeout (StoreOptions, 300 ms unless set; 0 fails at once as the
/// SDK does); after that lastError().kind is ErrorKind::Busy. A write on a
/// thread that holds a WriteTxn itself is not retried: it would wait for
/// itself.
///
/// Limits (the engine's, with 4 KiB pages): a key up to about 2 KB (2022
/// bytes), a value up to the store's size limit (224 MiB), up to 256
/// sub-databases per store, 256 threads or processes reading at once.
///
/// Which calls can block, and for how long: the last Store (or WriteTxn,
/// Watcher) of the process to go runs the SDK's shutdown, which flushes and
/// may wait up to about 3 s for another process's writer; backupNow copies the
/// whole store; Store::open may wait about 300 ms for a busy writer in the
/// test write of the opening; writes wait up to the busy timeout. Every other
/// call returns at once.
///
/// Operations may be called from several threads at once, and from inside the
/// HostServices callbacks (a log or report callback may read and write). From
/// inside a callback the SDK refuses what would end the call it runs in:
/// closing the last reference, backupNow.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "../config_handler.h"
#include "batch.h"
#include "error.h"
#include "handler_ref.h"
#include "host_services.h"
#include "own_writes.h"
#include "settings_file.h"
#include "typed_value.h"
#include "write_txn.h"

namespace zebsdk {
namespace client {

/// Immediate: committed before the call returns. Deferred: queued until the
/// next flush (the maintenance thread's, flush(), or the handler's end); reads
/// do not see it until then.
enum class Commit { Immediate, Deferred };
/// AllOrNothing: one failing item leaves nothing of the batch stored (for
/// multiRead: an absent key makes the whole read fail). BestEffort: failing
/// items are skipped.
enum class Batch { AllOrNothing, BestEffort };

/// What the SDK decided this process is, from its executable's file name
/// (case-sensitive; the whole name on POSIX, without ".exe" on Windows).
/// Recovery from backups, the backups on the cycle and at exit, and the
/// process marker are for the suite's programs only: a program of kind
/// NotSuite gets none of them (docs/host-developers.md, "Program kinds and
/// settings", lists the names).
enum class ProcessKind {
  Unknown,   ///< no open of this process has said yet (or the handler's log callback is not the client
             ///< layer's)
  Office,    ///< the suite's office program
  App,       ///< one of the suite's single programs
  Cloud,     ///< the suite's cloud service: its backups go to the temporary folder's backup root
  NotSuite,  ///< any other program: no recovery, no backups but backupNow's, no process marker
};

/// A short lower-case name for kind ("not a suite program"); a static text.
inline const char* processKindName(ProcessKind kind) noexcept {
  switch (kind) {
    case ProcessKind::Office:
      return "office";
    case ProcessKind::App:
      return "app";
    case ProcessKind::Cloud:
      return "cloud";
    case ProcessKind::NotSuite:
      return "not a suite program";
    case ProcessKind::Unknown:
      break;
  }
  return "unknown";
}

/// The outcome of Store::backupNow; lastError() tells more for all but Done.
enum class BackupResult {
  Done,     ///< a backup copy was taken
  Refused,  ///< called from inside a callback of an SDK call (ErrorKind::Refused)
  Busy,     ///< another writer or backup was in the way (ErrorKind::Busy)
  Failed,   ///< not open, not writable, or the copy failed (NotOpen or Failed)
};

/// How a Store made by Store::open behaves; the defaults suit an interactive
/// program.
struct StoreOptions {
  /// How long a write refused because another writer holds the write
  /// transaction is retried (waiting for the other writes of this process
  /// included); 0 fails at once, as the SDK does.
  std::chrono::milliseconds busyTimeout{300};
};

namespace detail {

/// Runs body and gives what it answers; when it throws (memory ran out, a
/// handler or host object threw), gives what onThrow answers instead. The
/// client layer's one place where an exception becomes a value, so every
/// call stays noexcept. onThrow must not throw.
template <class Body, class OnThrow>
auto guard(Body&& body, OnThrow&& onThrow) noexcept -> decltype(body()) {
  try {
    return std::forward<Body>(body)();
  } catch (...) {
    return std::forward<OnThrow>(onThrow)();
  }
}

/// The calling thread's last client call.
inline Error& lastCallError() noexcept {
  static thread_local Error error;
  return error;
}

inline void setLastError(Error e) noexcept {
  const ErrorKind kind = e.kind;
  guard([&] { lastCallError() = std::move(e); }, [&] { lastCallError().kind = kind; });
}

inline void setLastError(ErrorKind kind, const char* detail = "") noexcept {
  Error e;
  e.kind = kind;
  guard([&] { e.detail = detail; }, [] {});
  setLastError(std::move(e));
}

/// Collects the SDK's error lines of one call on this thread. A call made
/// from inside a callback of another (nested) keeps the outer call's record
/// intact.
class CallScope {
 public:
  CallScope() noexcept : saved_(std::move(callRecord())) {
    callRecord() = CallRecord();
    callRecord().active = true;
  }
  ~CallScope() { callRecord() = std::move(saved_); }
  CallScope(const CallScope&) = delete;
  CallScope& operator=(const CallScope&) = delete;
  const CallRecord& record() const noexcept { return callRecord(); }

 private:
  CallRecord saved_;
};

/// The turn of one write among the writes of this process's Stores: one
/// flag under a mutex, waited for with a deadline. Never destroyed: writes
/// may run while static objects go at exit.
class WriteTurns {
 public:
  static WriteTurns& instance() noexcept {
    static WriteTurns* const turns = new WriteTurns();
    return *turns;
  }
  bool take(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!free_.wait_until(lock, deadline, [this] { return !taken_; })) return false;
    taken_ = true;
    return true;
  }
  void give() noexcept {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      taken_ = false;
    }
    free_.notify_one();
  }

 private:
  std::mutex mutex_;
  std::condition_variable free_;
  bool taken_ = false;
};

/// Writes in progress on the calling thread (a write called from a callback
/// of another one is nested).
inline int& writeDepth() noexcept {
  static thread_local int depth = 0;
  return depth;
}

class WriteTurn {
 public:
  WriteTurn(bool wait, std::chrono::steady_clock::time_point deadline) noexcept {
    ++writeDepth();
    if (!wait) return;
    held_ = guard([&] { return WriteTurns::instance().take(deadline); }, [] { return false; });
  }
  ~WriteTurn() {
    if (held_) WriteTurns::instance().give();
    --writeDepth();
  }
  WriteTurn(const WriteTurn&) = delete;
  WriteTurn& operator=(const WriteTurn&) = delete;
  bool held() const noexcept { return held_; }

 private:
  bool held_ = false;
};

/// The tries of one write that waits for a busy writer: the SDK's lines of
/// its later tries that repeat its first try's are held back (host_services.h)
/// and told as one line when the write ends. A write nested in a callback of
/// another keeps the outer write's record.
class RetryScope {
 public:
  explicit RetryScope(bool waits) noexcept : saved_(std::move(retryLines())), start_(Clock::now()) {
    retryLines() = RetryLines();
    retryLines().active = waits;
  }
  ~RetryScope() { retryLines() = std::move(saved_); }
  RetryScope(const RetryScope&) = delete;
  RetryScope& operator=(const RetryScope&) = delete;

  void nextTry() noexcept { ++retryLines().tries; }
  /// One line when the write tried more than once.
  void tell(bool written, std::chrono::milliseconds timeout) noexcept {
    const RetryLines& r = retryLines();
    if (r.tries <= 1) return;
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start_).count();
    guard(
        [&] {
          std::string text =
              "busy writer: " + std::to_string(r.tries) + " tries in " + std::to_string(waited) + " ms, " +
              (written ? std::string("then written")
                       : "gave up at the busy timeout of " + std::to_string(timeout.count()) + " ms");
          if (r.heldBack > 0)
            text += "; the SDK's lines of the first try stand for " + std::to_string(r.heldBack) +
                    " more of the later tries";
          clientLog("zebsdk::client::Store::write", 1, text);
        },
        [] {});
  }

 private:
  using Clock = std::chrono::steady_clock;
  RetryLines saved_;
  Clock::time_point start_;
};

/// The SDK's refusals of input a host passed: a key or value over the
/// limit, a sub-database name the engine cannot take, one sub-database too
/// many.
inline bool isInputRefusal(const Error& e) noexcept {
  return e.engineCode == -30781 /* MDBX_BAD_VALSIZE */ || e.engineCode == -30791 /* MDBX_DBS_FULL */ ||
         e.detail.find(detail::kMarkInputRefused) != std::string::npos;
}

/// The number after "at most " in an SDK line; 0 when none.
inline size_t limitIn(std::string_view text) noexcept {
  const std::string_view marker(detail::kMarkLimit);
  const size_t at = text.find(marker);
  if (at == std::string_view::npos) return 0;
  size_t n = 0;
  for (size_t i = at + marker.size(); i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
    n = n * 10 + static_cast<size_t>(text[i] - '0');
  return n;
}

/// "\"the key\"" for a short key, its first 64 bytes and its length otherwise.
inline std::string quotedKey(std::string_view key) {
  if (key.size() <= 64) return "\"" + std::string(key) + "\"";
  return "\"" + std::string(key.substr(0, 64)) + "...\" (" + std::to_string(key.size()) + " bytes)";
}

/// The detail of an input refusal, naming the key, the limit and the
/// sub-database; the SDK's own line follows it.
inline void nameInputRefusal(Error* e, std::string_view subDb, std::string_view key, size_t valueLength) {
  if (e->kind == ErrorKind::None) return;
  if (!isInputRefusal(*e)) return;
  e->kind = ErrorKind::InvalidArgument;
  const std::string sub =
      "sub-database \"" + std::string(subDb.substr(0, 64)) + (subDb.size() > 64 ? "...\"" : "\"");
  const size_t limit = limitIn(e->detail);
  std::string text;
  if (e->engineCode == -30791 || e->detail.find(detail::kMarkTablesFull) != std::string::npos) {
    text = sub + " refused: the store holds at most 256 sub-databases";
  } else if (e->detail.find(detail::kMarkValueOf) != std::string::npos) {
    text = "value of " + std::to_string(valueLength) + " bytes under key " + quotedKey(key) + " in " + sub +
           " refused: the store takes at most " + (limit ? std::to_string(limit) : std::string("224 MiB")) +
           " bytes";
  } else if (e->detail.find(detail::kMarkKeyOf) != std::string::npos) {
    text = "key " + quotedKey(key) + " in " + sub + " refused: the store takes keys of at most " +
           (limit ? std::to_string(limit) : std::string("2022")) + " bytes";
  } else {
    text = sub + " (" + std::to_string(subDb.size()) + " bytes) refused with key " + quotedKey(key) +
           ": a name or key takes at most 2022 bytes";
  }
  if (!e->detail.empty()) text += " - " + e->tag + (e->tag.empty() ? "" : ": ") + e->detail;
  e->detail = std::move(text);
  e->tag = "zebsdk::client";
}

/// The pair of a batch that the SDK's input refusal is about: the first
/// whose key (or value, as the SDK's line says) is over the limit it names.
template <class Pairs>
void nameBatchRefusal(Error* e, std::string_view subDb, const Pairs& pairs) {
  if (!isInputRefusal(*e)) return;
  const size_t limit = limitIn(e->detail);
  const bool value = e->detail.find(detail::kMarkValueOf) != std::string::npos;
  std::string_view key;
  size_t valueLength = 0;
  for (const auto& pair : pairs) {
    const std::string_view k(pair.first), v(pair.second);
    if (limit == 0 || (value ? v.size() > limit : k.size() > limit)) {
      key = k;
      valueLength = v.size();
      break;
    }
  }
  nameInputRefusal(e, subDb, key, valueLength);
}

/// The SDK's only database kind.
constexpr DbType kConfigDb = 0;

inline bool isText(std::string_view s) noexcept {
  return s.find('\0') == std::string_view::npos;
}

/// A NUL-terminated copy of a text; nullopt when it holds a NUL byte.
inline std::optional<std::string> cText(std::string_view s) {
  if (!isText(s)) return std::nullopt;
  return std::string(s);
}

template <class Keys>
bool toStringList(const Keys& keys, StringList* out) {
  std::vector<std::string> items;
  for (const auto& key : keys) {
    const std::string_view k(key);
    if (!isText(k)) return false;
    items.emplace_back(k);
  }
  *out = StringList(std::move(items));
  return true;
}

template <class Pairs>
bool toConfigs(const Pairs& pairs, Configs* out) {
  for (const auto& pair : pairs) {
    const std::string_view k(pair.first), v(pair.second);
    if (!isText(k) || !isText(v) || !out->set(k, v)) return false;
  }
  return true;
}

/// A ConfigBuffer whose array (from the SDK, on the shared heap) is freed here.
struct OwnedBuffer {
  ConfigBuffer raw{nullptr, 0};
  OwnedBuffer() = default;
  OwnedBuffer(const OwnedBuffer&) = delete;
  OwnedBuffer& operator=(const OwnedBuffer&) = delete;
  ~OwnedBuffer() { zebsdk::sharedHeapFree(raw.data); }
  std::string str() const {
    return raw.data && raw.length > 0 ? std::string(raw.data, static_cast<size_t>(raw.length))
                                      : std::string();
  }
};

}  // namespace detail

/// The store of the process, through one handler reference: every data operation as a noexcept call with
/// standard types. Failures are values (false, nullopt); lastErrorCode() gives the engine's code. Keys and
/// values holding a NUL byte are refused. Movable, not copyable; the last reference in the process closes the
/// store.
class Store {
 public:
  /// Holds nothing; every operation fails.
  Store() noexcept = default;
  /// Wraps a reference whose handler the host initializes itself.
  explicit Store(HandlerRef ref) noexcept : ref_(std::move(ref)) {}

  /// Installs services as the process's current set (host_services.h), takes
  /// a handler reference through exports and initializes the handler with the
  /// client layer's callbacks. A handler already initialized in this process
  /// keeps the callbacks it has. Holds nothing when the SDK cannot be reached.
  ///
  /// Services with neither onSettingGet nor onSettingSet get the client
  /// layer's own: the SDK's settings in the file the suite's programs and
  /// zebcfg share (settings_file.h). Give both to keep them yourself.
  ///
  /// The Store is true-valued only when the database opened; when it did not,
  /// openError() (and lastError()) says why.
  static Store open(const HostServices& services, Exports exports = linkedExports()) noexcept {
    return open(services, StoreOptions(), std::move(exports));
  }
  /// As open(services, exports), with options (the busy timeout of this
  /// Store's writes) instead of the defaults. The options do not change how
  /// long the opening itself may wait.
  static Store open(const HostServices& services, StoreOptions options,
                    Exports exports = linkedExports()) noexcept {
    Store store;
    store.options_ = options;
    const bool installed = detail::guard(
        [&] {
          if (services.settingGet() || services.settingSet()) {
            installServices(services);
          } else {
            installServices(withSettingsFile(services));
          }
          return true;
        },
        [] { return false; });
    if (!installed) {
      store.openError_.kind = ErrorKind::NotOpen;
      detail::setLastError(ErrorKind::NotOpen, "out of memory installing the services");
      return store;
    }
    store.ref_ = HandlerRef::acquire(std::move(exports));
    if (!store.ref_) {
      store.openError_.kind = ErrorKind::NotOpen;
      detail::setLastError(ErrorKind::NotOpen, "the SDK gave no handler");
      return store;
    }
    detail::guard(
        [&] {
          detail::CallScope scope;
          ServiceArgs args;
          if (!store.ref_->init(&args)) {
            store.openError_ = detail::errorFrom(scope.record());
            store.openError_.kind = ErrorKind::NotOpen;
          }
        },
        [&] {
          store.ref_.reset();
          store.openError_.kind = ErrorKind::NotOpen;
        });
    if (store.ref_ && !store.openError_) store.openError_ = store.health();
    detail::setLastError(store.openError_);
    return store;
  }

  /// services with the SDK's settings kept in the shared settings file.
  static HostServices withSettingsFile(HostServices services) {
    auto file = std::make_shared<SettingsFile>(SettingsFile::defaultPath(), [](const std::string& text) {
      detail::clientLog("zebsdk::client::SettingsFile", 1, text);
    });
    services.onSettingGet([file](std::string_view key) { return file->get(key); });
    services.onSettingSet([file](std::string_view key, std::string_view value) {
      if (!file->set(key, value))
        detail::clientLog("zebsdk::client::SettingsFile", 2,
                          "setting " + std::string(key) + " not written to " + file->path() +
                              ": kept for this process only");
    });
    return services;
  }

  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;
  /// Takes other's reference.
  Store(Store&&) noexcept = default;
  /// Gives this reference back, then takes other's.
  Store& operator=(Store&&) noexcept = default;
  /// Gives the reference back. (Destroyed inside a callback as the process's
  /// last reference, the SDK keeps the reference and flushes at exit: use
  /// close() there.)
  ~Store() {
    if (ref_) detail::flushRepeatedLines();
  }

  /// Holds a handler, and (for a Store made by open) its database opened.
  explicit operator bool() const noexcept { return static_cast<bool>(ref_) && !openError_; }
  /// Why open() gave a false-valued Store (kind None otherwise).
  const Error& openError() const noexcept { return openError_; }
  /// Checks now that the store is open and readable; kind None when it is,
  /// else NotOpen (with the engine's code where the SDK logged one).
  Error health() const noexcept {
    Error e;
    if (!ref_) {
      e.kind = ErrorKind::NotOpen;
      return e;
    }
    detail::guard(
        [&] {
          detail::CallScope scope;
          StringList names;
          if (!ref_->isInit()) {
            e.kind = ErrorKind::NotOpen;
            e.detail = "the handler is not initialized";
          } else if (!ref_->subDbNames(&names, detail::kConfigDb)) {
            e = detail::errorFrom(scope.record());
            e.kind = ErrorKind::NotOpen;
            if (e.detail.empty()) e.detail = "the database did not open";
          }
        },
        [&] { e.kind = ErrorKind::Failed; });
    return e;
  }
  /// Why the calling thread's last call on any Store failed (kind None after
  /// a success). Per thread: other threads' calls do not change it.
  static Error lastError() noexcept {
    return detail::guard([]() -> Error { return detail::lastCallError(); },
                         [] {
                           Error e;
                           e.kind = detail::lastCallError().kind;
                           return e;
                         });
  }
  /// The options in force (the defaults for a Store not made by open with
  /// options). They move with the Store.
  const StoreOptions& options() const noexcept { return options_; }
  /// Changes the busy timeout for the writes that start after it. Not
  /// synchronized: set it while no other thread uses this Store.
  void setBusyTimeout(std::chrono::milliseconds timeout) noexcept { options_.busyTimeout = timeout; }
  /// The raw interface, for what the client layer does not wrap (factory
  /// configuration, performance callbacks). The pointer is valid while this
  /// Store holds its reference (until it is closed, moved from or destroyed)
  /// or while any other reference to the handler is held (another Store, a
  /// WriteTxn, a Watcher, a HandlerRef); after the last one goes the handler
  /// is destroyed and the pointer dangles. Keep the Store, not the pointer.
  IConfigHandler* handler() const noexcept { return ref_.get(); }
  /// The handler reference.
  const HandlerRef& ref() const noexcept { return ref_; }
  /// What the SDK decided this process is (see ProcessKind). Known once a
  /// Store::open of the process has opened the store.
  static ProcessKind processKind() noexcept {
    return static_cast<ProcessKind>(detail::decidedProcessKind().load(std::memory_order_relaxed));
  }
  /// Gives the handler reference back; the Store then holds nothing. The
  /// last reference of the process cannot go from inside a callback of an
  /// SDK call (the SDK would free what that call still uses): there close()
  /// keeps it and answers false with ErrorKind::Refused; close again once the
  /// callback has returned.
  bool close() noexcept {
    if (!ref_) return true;
    if (detail::callbackDepth() > 0 && ref_.isLastHeld()) {
      detail::setLastError(
          ErrorKind::Refused,
          "the last reference cannot be given back inside a callback: close after it returns");
      return false;
    }
    ref_.reset();
    detail::flushRepeatedLines();
    detail::setLastError(Error());
    return true;
  }

  /// The value of key, nullopt when absent or refused. An absent key with a
  /// declared default (setDefaults) gives the default; lastError() still
  /// says ErrorKind::NotFound, and isDefault() tells.
  std::optional<std::string> get(std::string_view subDb, std::string_view key) const noexcept {
    std::optional<std::string> result = stored(subDb, key);
    if (!result && lastError().kind == ErrorKind::NotFound) return declaredDefault(subDb, key);
    return result;
  }

  /// Declares defaults for keys of subDb: get (and get<T>) give them while a
  /// key has no stored value. Kept in this Store object's memory only (not in
  /// the store: each program declares its own, at start), replacing what was
  /// declared before for the same keys. Thread-safe, like the other calls.
  /// False only when out of memory.
  bool setDefaults(std::string_view subDb,
                   std::initializer_list<std::pair<std::string_view, std::string_view>> pairs) noexcept {
    if (!defaults_) return false;
    try {
      std::lock_guard<std::mutex> lock(defaults_->mutex);
      auto& keys = defaults_->values[std::string(subDb)];
      for (const auto& [key, value] : pairs) keys[std::string(key)] = std::string(value);
      return true;
    } catch (...) {
      return false;
    }
  }
  /// The default declared for key; nullopt when none was.
  std::optional<std::string> declaredDefault(std::string_view subDb, std::string_view key) const noexcept {
    if (!defaults_) return std::nullopt;
    try {
      std::lock_guard<std::mutex> lock(defaults_->mutex);
      auto sub = defaults_->values.find(std::string(subDb));
      if (sub == defaults_->values.end()) return std::nullopt;
      auto it = sub->second.find(std::string(key));
      if (it == sub->second.end()) return std::nullopt;
      return it->second;
    } catch (...) {
      return std::nullopt;
    }
  }
  /// Removes the stored value of key, so that its default (if declared)
  /// shows again. A key without a stored value succeeds.
  bool reset(std::string_view subDb, std::string_view key, Commit commit = Commit::Immediate) noexcept {
    return remove(subDb, key, commit);
  }
  /// True when key has no stored value (get gives its declared default, or
  /// nullopt); false when it has one or the read failed (lastError() tells).
  bool isDefault(std::string_view subDb, std::string_view key) const noexcept {
    return !stored(subDb, key) && lastError().kind == ErrorKind::NotFound;
  }

  /// The value of key decoded as T (typed_value.h: integers, bool, floating
  /// point, std::vector<std::string>); fallback when the key is absent, the
  /// read fails, or its text is not in T's encoding. lastError() tells these
  /// apart: a text not in T's encoding leaves ErrorKind::InvalidArgument.
  template <typename T, typename = std::enable_if_t<HasValueCodec<T>::value>>
  T get(std::string_view subDb, std::string_view key, T fallback) const noexcept {
    std::optional<std::string> text = get(subDb, key);
    if (!text) return fallback;
    return detail::guard(
        [&]() -> T {
          std::optional<T> value = ValueCodec<T>::decode(*text);
          if (value) return std::move(*value);
          detail::setLastError(ErrorKind::InvalidArgument, "the stored text is not in the type's encoding");
          return std::move(fallback);
        },
        [&]() -> T { return std::move(fallback); });
  }
  /// The text of key, or fallback when it cannot be read (absent, refused or
  /// failed: lastError() says which). A string literal as fallback picks this
  /// overload. Gives "" only when out of memory.
  std::string get(std::string_view subDb, std::string_view key, std::string_view fallback) const noexcept {
    return detail::guard(
        [&] {
          std::optional<std::string> text = get(subDb, key);
          return text ? std::move(*text) : std::string(fallback);
        },
        [] { return std::string(); });
  }

  /// Writes value under key: committed before it returns (Commit::Immediate) or queued until the next flush
  /// (Commit::Deferred).
  bool set(std::string_view subDb, std::string_view key, std::string_view value,
           Commit commit = Commit::Immediate) noexcept {
    const bool immediate = commit == Commit::Immediate;
    detail::OwnWrites::instance().note(subDb, key, value);
    const bool ok = write(immediate, [&] {
      const std::string s = name(subDb);
      auto k = detail::cText(key), v = detail::cText(value);
      if (!k || !v) return refuse();
      return ref_->setValue(s.c_str(), k->c_str(), v->c_str(), immediate, detail::kConfigDb);
    });
    return named(ok, subDb, key, value.size());
  }

  /// Stores value in T's encoding (typed_value.h), as set() does a text. A
  /// list with an item holding a NUL byte is refused (ErrorKind::InvalidArgument)
  /// and nothing is written. Texts (std::string, literals) take the text
  /// overload, stored unchanged.
  template <typename T, typename = std::enable_if_t<HasValueCodec<T>::value>>
  bool set(std::string_view subDb, std::string_view key, const T& value,
           Commit commit = Commit::Immediate) noexcept {
    std::string text;
    const bool encoded = detail::guard(
        [&] {
          if constexpr (std::is_same_v<T, std::vector<std::string>>) {
            for (const std::string& item : value) {
              if (!detail::isText(item)) {
                detail::setLastError(ErrorKind::InvalidArgument, "a list item holds a NUL byte");
                return false;
              }
            }
          }
          text = ValueCodec<T>::encode(value);
          return true;
        },
        failNow);
    return encoded && set(subDb, key, std::string_view(text), commit);
  }

  /// Removing an absent key succeeds.
  bool remove(std::string_view subDb, std::string_view key, Commit commit = Commit::Immediate) noexcept {
    const bool immediate = commit == Commit::Immediate;
    detail::OwnWrites::instance().note(subDb, key, std::nullopt);
    const bool ok = write(immediate, [&] {
      const std::string s = name(subDb);
      auto k = detail::cText(key);
      if (!k) return refuse();
      return ref_->remove(s.c_str(), k->c_str(), immediate, detail::kConfigDb);
    });
    return named(ok, subDb, key, 0);
  }

  /// Writes every deferred write now. A flush refused as busy keeps the
  /// writes queued and is retried like a write; lastError() tells.
  void flush() noexcept {
    write(true, [&] {
      ref_->flushDb(detail::kConfigDb);
      // The SDK's flush answers nothing: an error line of this call is the
      // only sign of a failure.
      const detail::CallRecord& r = detail::callRecord();
      return !r.haveCode && !r.duplicateTxn;
    });
  }

  /// Deletes a sub-database with its contents (an absent one succeeds).
  bool dropSubDb(std::string_view subDb) noexcept {
    detail::OwnWrites::instance().noteDrop(subDb);
    return write(true, [&] {
      auto s = detail::cText(subDb);
      if (!s) return refuse();
      return ref_->dropSubDb(s->c_str(), detail::kConfigDb);
    });
  }

  /// pairs: any range of pair-likes whose first and second convert to
  /// std::string_view (std::map, std::vector<std::pair<...>>, ...). One
  /// transaction.
  template <class Pairs>
  bool multiWrite(std::string_view subDb, const Pairs& pairs, Batch batch = Batch::AllOrNothing) noexcept {
    Configs bag;
    if (detail::OwnWrites::instance().active()) {
      for (const auto& pair : pairs)
        detail::OwnWrites::instance().note(subDb, std::string_view(pair.first),
                                           std::string_view(pair.second));
    }
    const bool ok = batchWrite(
        subDb, [&] { return detail::toConfigs(pairs, &bag); },
        [&](const char* s) {
          return ref_->multiWrite(s, &bag, batch == Batch::AllOrNothing, detail::kConfigDb);
        });
    return namedBatch(ok, subDb, pairs);
  }

  /// keys: any range of texts convertible to std::string_view.
  template <class Keys>
  bool multiRemove(std::string_view subDb, const Keys& keys, Batch batch = Batch::AllOrNothing) noexcept {
    StringList list;
    if (detail::OwnWrites::instance().active()) {
      for (const auto& key : keys)
        detail::OwnWrites::instance().note(subDb, std::string_view(key), std::nullopt);
    }
    return batchWrite(
        subDb, [&] { return detail::toStringList(keys, &list); },
        [&](const char* s) {
          return ref_->multiRemove(s, &list, batch == Batch::AllOrNothing, detail::kConfigDb);
        });
  }

  /// The values found, by key. With BestEffort absent keys are simply not in
  /// the result; with AllOrNothing one absent key gives nullopt.
  template <class Keys>
  std::optional<std::map<std::string, std::string>> multiRead(
      std::string_view subDb, const Keys& keys, Batch batch = Batch::BestEffort) const noexcept {
    std::optional<std::map<std::string, std::string>> result;
    run([&] {
      auto s = detail::cText(subDb);
      StringList list;
      if (!s || !detail::toStringList(keys, &list)) return refuse();
      Configs out;
      if (!ref_->multiRead(s->c_str(), &list, &out, batch == Batch::AllOrNothing, detail::kConfigDb))
        return false;
      if (out.failed()) throw std::bad_alloc();
      std::map<std::string, std::string> found;
      for (const auto& pair : out.pairs()) found.emplace(pair.first, pair.second);
      result = std::move(found);
      return true;
    });
    return result;
  }

  /// In one transaction: empty the sub-database when clearFirst, then remove
  /// keysToRemove, then write pairsToWrite.
  template <class Keys, class Pairs>
  bool overwrite(std::string_view subDb, bool clearFirst, const Keys& keysToRemove, const Pairs& pairsToWrite,
                 Batch batch = Batch::AllOrNothing) noexcept {
    StringList keys;
    Configs pairs;
    const bool ok = batchWrite(
        subDb,
        [&] { return detail::toStringList(keysToRemove, &keys) && detail::toConfigs(pairsToWrite, &pairs); },
        [&](const char* s) {
          OverwriteRequest request{clearFirst, &keys, &pairs};
          return ref_->overWrite(s, &request, batch == Batch::AllOrNothing, detail::kConfigDb);
        });
    return namedBatch(ok, subDb, pairsToWrite);
  }

  /// The keys of a sub-database in the store's order; nullopt when it does not
  /// exist or cannot be read.
  std::optional<std::vector<std::string>> subDbKeys(std::string_view subDb) const noexcept {
    std::optional<std::vector<std::string>> result;
    run([&] {
      auto s = detail::cText(subDb);
      if (!s) return refuse();
      StringList out;
      if (!ref_->subDbKeys(s->c_str(), &out, detail::kConfigDb)) return false;
      if (out.failed()) throw std::bad_alloc();
      result = out.take();
      return true;
    });
    return result;
  }

  /// The names of every sub-database; nullopt when they cannot be read.
  std::optional<std::vector<std::string>> subDbNames() const noexcept {
    std::optional<std::vector<std::string>> result;
    run([&] {
      StringList out;
      if (!ref_->subDbNames(&out, detail::kConfigDb)) return false;
      if (out.failed()) throw std::bad_alloc();
      result = out.take();
      return true;
    });
    return result;
  }

  /// Opens a write transaction on subDb; check it with its operator bool and,
  /// when false, status() and Store::lastError(). A begin refused as busy is
  /// retried like a write. See write_txn.h.
  WriteTxn beginWrite(std::string_view subDb) noexcept {
    WriteTxn result;
    if (!ref_) {
      detail::setLastError(ErrorKind::NotOpen);
      return result;
    }
    std::optional<std::string> s;
    const bool copied = detail::guard(
        [&] {
          s = detail::cText(subDb);
          return true;
        },
        failNow);
    if (!copied) return result;
    write(true, [&] {
      result = WriteTxn();  // a busy try's handle goes before the next
      // The transaction's own reference: it may outlive this Store.
      HandlerRef own = HandlerRef::acquire(ref_.exports());
      if (!own) return false;
      IWriteTxn* txn = own->createWriteTxn(detail::kConfigDb);
      if (!txn) return false;
      // A name with a NUL byte is begun as null: the handle then reports
      // kNullName.
      const bool begun =
          detail::guard([&] { return txn->begin(s ? s->c_str() : nullptr); }, [] { return false; });
      result = WriteTxn(std::move(own), txn, begun);
      if (!s) return refuse();
      return begun;
    });
    return result;
  }

  /// The database folder in use; nullopt when the store is not open
  /// (lastError() NotOpen), even where the SDK still names the folder its
  /// opening tried.
  std::optional<std::string> dbPath() const noexcept {
    std::optional<std::string> result;
    run([&] {
      // getDbName keeps the folder's name when the opening gave up there (a
      // recovery of another process that outlasted the wait, a file that
      // would not open): a caller taking a path for an open store would be
      // told so wrongly. The listing probe decides instead.
      if (health()) return false;
      // The SDK's text lives as long as the handler's database stays open
      // (until the last reference goes); this copies it.
      const char* path = ref_->getDbName(detail::kConfigDb);
      if (!path) return false;
      result = std::string(path);
      return true;
    });
    return result;
  }

  /// Takes a backup copy now when the store is writable. Blocks while the
  /// whole store is copied (and while another thread's backup runs). Any
  /// program may call it, suite program or not.
  BackupResult backupNow() noexcept {
    if (ref_ && detail::callbackDepth() > 0) {
      detail::setLastError(ErrorKind::Refused, "backupNow inside a callback of an SDK call");
      return BackupResult::Refused;
    }
    bool refused = false, busy = false;
    const bool ok = run([&] {
      ref_->backupNow();
      // The SDK's backup answers nothing: its error lines are the only sign.
      const detail::CallRecord& r = detail::callRecord();
      refused = r.backupRefused;
      busy = r.engineCodeBusy() || r.backupInUse;
      return r.detail.empty() && !r.haveCode;
    });
    if (ok) {
      Error h = health();
      if (!h) return BackupResult::Done;
      detail::setLastError(std::move(h));
      return BackupResult::Failed;
    }
    Error e = lastError();
    if (refused) {
      e.kind = ErrorKind::Refused;
      detail::setLastError(std::move(e));
      return BackupResult::Refused;
    }
    if (busy) {
      e.kind = ErrorKind::Busy;
      detail::setLastError(std::move(e));
      return BackupResult::Busy;
    }
    return BackupResult::Failed;
  }

  /// The engine's code of the calling thread's FIRST storage error since the
  /// thread started (0 when none). It is never reset, so it may be about an
  /// old call: lastError() is about the last one.
  int32_t lastErrorCode() const noexcept {
    if (!ref_) return 0;
    return detail::guard([&] { return ref_->lastErrorCode(); }, [] { return 0; });
  }

 private:
  // Marks a refusal of the input inside a run/write body.
  /// The stored value only; nullopt when absent or refused.
  std::optional<std::string> stored(std::string_view subDb, std::string_view key) const noexcept {
    std::optional<std::string> result;
    run([&] {
      const std::string s = name(subDb);
      auto k = detail::cText(key);
      if (!k) return refuse();
      detail::OwnedBuffer buffer;
      if (!ref_->getValue(s.c_str(), k->c_str(), &buffer.raw, detail::kConfigDb)) return false;
      result = buffer.str();
      return true;
    });
    return result;
  }

  static bool refuse(std::string why = kNulText) {
    detail::callRecord().tag = "zebsdk::client";
    throw InvalidInput{std::move(why)};
  }
  static constexpr const char* kNulText = "a text holds a NUL byte (or a name is missing)";
  static constexpr const char* kEmptyName = "an empty sub-database name (a sub-database needs a name)";
  // A sub-database's name is a key of the store's catalogue: the key limit.
  static constexpr size_t kMaxNameBytes = 2022;
  static std::string longName(std::string_view subDb) {
    return "sub-database " + detail::quotedKey(subDb) + " refused: a name takes at most 2022 bytes";
  }
  // The sub-database's name as a C text; refuses an empty name or one with a
  // NUL byte.
  static std::string name(std::string_view subDb) {
    if (subDb.empty()) refuse(kEmptyName);
    if (subDb.size() > kMaxNameBytes) refuse(longName(subDb));
    std::optional<std::string> s = detail::cText(subDb);
    if (!s) refuse();
    return std::move(*s);
  }
  // Names the key, the limit and the sub-database in the thread's error
  // when the SDK refused the input.
  bool named(bool ok, std::string_view subDb, std::string_view key, size_t valueLength) const noexcept {
    if (ok) return true;
    detail::guard([&] { detail::nameInputRefusal(&detail::lastCallError(), subDb, key, valueLength); },
                  [] {});
    return false;
  }
  template <class Pairs>
  bool namedBatch(bool ok, std::string_view subDb, const Pairs& pairs) const noexcept {
    if (ok) return true;
    detail::guard([&] { detail::nameBatchRefusal(&detail::lastCallError(), subDb, pairs); }, [] {});
    return false;
  }
  static bool refuseNow() noexcept {
    detail::setLastError(ErrorKind::InvalidArgument, kNulText);
    return false;
  }
  static bool refuseEmptyName() noexcept {
    detail::setLastError(ErrorKind::InvalidArgument, kEmptyName);
    return false;
  }
  static bool failNow() noexcept {
    detail::setLastError(ErrorKind::Failed, "out of memory");
    return false;
  }
  // A batch write: the sub-database's name and the batch's texts are
  // converted first (a NUL byte refuses the call, running out of memory
  // fails it, with the thread's error set either way), then call(name) runs
  // as one write.
  template <class Convert, class Call>
  bool batchWrite(std::string_view subDb, Convert convert, Call call) noexcept {
    if (subDb.empty()) return refuseEmptyName();
    if (subDb.size() > kMaxNameBytes) {
      return detail::guard(
          [&] {
            detail::setLastError(ErrorKind::InvalidArgument, longName(subDb).c_str());
            return false;
          },
          failNow);
    }
    std::optional<std::string> s;
    const bool converted =
        detail::guard([&] { return ((s = detail::cText(subDb)) && convert()) || refuseNow(); }, failNow);
    return converted && write(true, [&] { return call(s->c_str()); });
  }
  struct InvalidInput {
    std::string why;
  };

  // Runs one attempt of a call and records its Error for the thread.
  template <class Body>
  bool attempt(Body& body, Error* error) const noexcept {
    if (!ref_) {
      error->kind = ErrorKind::NotOpen;
      error->detail = "no handler";
      return false;
    }
    const bool ok = detail::guard(
        [&] {
          detail::CallScope scope;
          try {
            if (body()) {
              *error = Error();
              return true;
            }
          } catch (const InvalidInput& refused) {
            *error = Error();
            error->kind = ErrorKind::InvalidArgument;
            error->detail = refused.why;
            return false;
          }
          *error = detail::errorFrom(scope.record());
          if (detail::isInputRefusal(*error)) error->kind = ErrorKind::InvalidArgument;
          return false;
        },
        [&] {
          *error = Error();
          error->kind = ErrorKind::Failed;
          error->detail = "out of memory";
          return false;
        });
    // Nothing said why: the handler is not initialized or its database
    // did not open, or (a missing key logs its own line) a plain failure.
    if (!ok && error->engineCode == 0 && error->detail.empty() && error->kind == ErrorKind::Failed) {
      Error h = health();
      if (h) *error = std::move(h);
    }
    return ok;
  }

  template <class Body>
  bool run(Body body) const noexcept {
    Error error;
    const bool ok = attempt(body, &error);
    detail::setLastError(std::move(error));
    return ok;
  }

  // A write: retried while busy, up to the busy timeout, with backoff. The
  // writes of this process's Stores take turns on one lock first, so they
  // wait for each other in order instead of colliding in the SDK; the
  // backoff is for writers the lock does not see (another process, a
  // WriteTxn, the SDK's maintenance flush).
  template <class Body>
  bool write(bool mayBeBusy, Body body) noexcept {
    const auto deadline = std::chrono::steady_clock::now() + options_.busyTimeout;
    auto pause = std::chrono::milliseconds(1);
    // On a thread already inside a write (a callback of it) or holding a
    // WriteTxn, waiting would be waiting for itself.
    const bool mayWait = mayBeBusy && detail::openWriteTxnsOnThisThread() == 0 && detail::writeDepth() == 0;
    detail::RetryScope tries(mayWait);
    for (;;) {
      Error error;
      bool ok = false;
      {
        detail::WriteTurn turn(mayWait, deadline);
        if (mayWait && !turn.held()) {
          error.kind = ErrorKind::Busy;
          error.detail = "another write of this process did not end within the busy timeout";
          detail::setLastError(std::move(error));
          return false;
        }
        tries.nextTry();
        ok = attempt(body, &error);
      }
      if (ok) {
        tries.tell(true, options_.busyTimeout);
        detail::setLastError(Error());
        return true;
      }
      const auto now = std::chrono::steady_clock::now();
      if (!mayWait || error.kind != ErrorKind::Busy || now >= deadline) {
        if (error.kind == ErrorKind::Busy) tries.tell(false, options_.busyTimeout);
        detail::setLastError(std::move(error));
        return false;
      }
      // The last try comes at the deadline itself.
      std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
      pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
  }

  /// Declared defaults, shared by the moves of one Store object.
  struct Defaults {
    std::mutex mutex;
    std::map<std::string, std::map<std::string, std::string>> values;  // guarded by mutex
  };

  HandlerRef ref_;
  StoreOptions options_;
  std::shared_ptr<Defaults> defaults_{new (std::nothrow) Defaults};  // null only when out of memory
  Error openError_;
};

}  // namespace client
}  // namespace zebsdk
