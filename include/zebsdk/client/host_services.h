/// \file
/// HostServices: the host's logging, settings and reports as std::functions,
/// and the four C callbacks the SDK takes out of IHostArgs, implemented once
/// on top of them.
///
/// One set of services exists per process. The SDK's callbacks are plain
/// function pointers without a context argument, and the handler behind them
/// is process-wide: the SDK keeps the first callback it is given for each key
/// for the life of its handler. So the callbacks here are fixed functions that
/// look up the process's current services in one registry, and
/// installServices() replaces that set for every caller at once (from any
/// thread, also while the SDK is calling). A service left unset answers as if
/// absent: settings reads give the SDK's default, everything else is dropped.
///
/// The SDK may call any service from any thread, its maintenance thread
/// included, until the last handler reference is gone: keep whatever a
/// function captures alive that long (declare it before the Store).
///
/// No exception leaves a callback: each catches everything its service throws
/// and answers as if the service were absent.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "../host_callbacks.h"
#include "../host_types.h"
#include "error.h"

namespace zebsdk {
namespace client {

/// A telemetry report as posted by the SDK: its event name, its fields in the
/// bag's order, and the sampling rate the SDK gives with it.
struct Report {
  /// The event name.
  std::string event;
  /// The fields, key and value, in the bag's order.
  std::vector<std::pair<std::string, std::string>> fields;
  /// The sampling rate.
  uint32_t rate = 0;
};

/// The host's side of the SDK's four callbacks, as std::functions; an unset one answers as if absent (no log
/// line kept, no setting stored, the report dropped). One set is current per process (see the top of this
/// file).
class HostServices {
 public:
  /// A log line: the tag "Class::operation", a number fixed per call site and
  /// the message. The SDK gives no level.
  using LogFn = std::function<void(std::string_view tag, int32_t line, std::string_view message)>;
  /// Settings are the SDK's own few switches, which it asks the host to keep.
  /// They travel as decimal texts: return the text last stored under key, or
  /// nullopt (or an empty text) when there is none, and the SDK's default
  /// applies.
  using SettingGetFn = std::function<std::optional<std::string>(std::string_view key)>;
  /// Stores a setting's decimal text under key.
  using SettingSetFn = std::function<void(std::string_view key, std::string_view value)>;
  /// Receives a telemetry report.
  using ReportFn = std::function<void(const Report& report)>;

  /// Sets the log callback; returns *this for chaining.
  HostServices& onLog(LogFn fn) {
    log_ = std::move(fn);
    return *this;
  }
  /// Sets the settings-read callback.
  HostServices& onSettingGet(SettingGetFn fn) {
    settingGet_ = std::move(fn);
    return *this;
  }
  /// Sets the settings-write callback.
  HostServices& onSettingSet(SettingSetFn fn) {
    settingSet_ = std::move(fn);
    return *this;
  }
  /// Sets the report callback.
  HostServices& onReport(ReportFn fn) {
    report_ = std::move(fn);
    return *this;
  }
  /// With on (the default), a line that repeats one before it (same tag,
  /// number and message) within a second reaches the log callback once, and
  /// the repeats as one line per second: the message followed by
  /// " ... repeated 41,223 times". Off: every line as the SDK gives it.
  HostServices& collapseRepeats(bool on) {
    collapseRepeats_ = on;
    return *this;
  }

  /// The log callback (empty when unset).
  const LogFn& log() const noexcept { return log_; }
  /// The settings-read callback.
  const SettingGetFn& settingGet() const noexcept { return settingGet_; }
  /// The settings-write callback.
  const SettingSetFn& settingSet() const noexcept { return settingSet_; }
  /// The report callback.
  const ReportFn& report() const noexcept { return report_; }
  /// Whether repeated lines are collapsed (see collapseRepeats).
  bool collapsesRepeats() const noexcept { return collapseRepeats_; }

 private:
  bool collapseRepeats_ = true;
  LogFn log_;
  SettingGetFn settingGet_;
  SettingSetFn settingSet_;
  ReportFn report_;
};

namespace detail {

/// The process's current services. Deliberately never destroyed: the SDK's
/// maintenance thread may still call a callback while static objects are
/// being destroyed at exit.
class ServiceRegistry {
 public:
  static ServiceRegistry& instance() {
    static ServiceRegistry* const registry = new ServiceRegistry();
    return *registry;
  }

  void install(std::shared_ptr<const HostServices> services) noexcept {
    std::shared_ptr<const HostServices> previous;
    std::lock_guard<std::mutex> lock(mutex_);
    previous.swap(services_);
    services_ = std::move(services);
    // previous is destroyed after the lock is released (it may run host
    // destructors).
  }

  /// A call in progress keeps the set it started with alive.
  std::shared_ptr<const HostServices> current() const noexcept {
    std::lock_guard<std::mutex> lock(mutex_);
    return services_;
  }

 private:
  ServiceRegistry() = default;

  mutable std::mutex mutex_;
  std::shared_ptr<const HostServices> services_;
};

/// The calling thread is inside one of the client layer's callbacks (the
/// SDK called it): what would end the SDK call still running below is
/// refused there.
inline int& callbackDepth() noexcept {
  static thread_local int depth = 0;
  return depth;
}

class InCallback {
 public:
  InCallback() noexcept { ++callbackDepth(); }
  ~InCallback() { --callbackDepth(); }
  InCallback(const InCallback&) = delete;
  InCallback& operator=(const InCallback&) = delete;
};

/// What the SDK decided this process is, from the line it logs at every open
/// (0 while none was seen; the values of ProcessKind in store.h).
inline std::atomic<int>& decidedProcessKind() noexcept {
  static std::atomic<int> kind{0};
  return kind;
}

inline void noteProcessKind(std::string_view message) noexcept {
  constexpr std::string_view kStart = kMarkProcessKind;
  if (message.substr(0, kStart.size()) != kStart) return;
  const std::string_view kind = message.substr(kStart.size());
  const std::pair<std::string_view, int> kinds[] = {
      {kKindOffice, 1}, {kKindApp, 2}, {kKindCloud, 3}, {kKindNone, 4}};
  for (const auto& k : kinds) {
    if (kind.substr(0, k.first.size()) == k.first && kind.size() > k.first.size() &&
        kind[k.first.size()] == ',')
      decidedProcessKind().store(k.second, std::memory_order_relaxed);
  }
}

/// One log line, copied.
struct LogLine {
  std::string tag;
  int32_t line = 0;
  std::string message;
};

/// "41,223".
inline std::string groupedDigits(uint64_t n) {
  std::string digits = std::to_string(n), out;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

/// Collapses a line repeated within a second to one line and a count. Each
/// line seen opens a window of a second; its repeats in the window are
/// counted, and when the window has ended the count goes out as one line
/// (at the next line of the process, or at flush()). Never destroyed: the
/// SDK logs until the very end of the process.
class RepeatCollapser {
 public:
  using Clock = std::chrono::steady_clock;
  static RepeatCollapser& instance() {
    static RepeatCollapser* const collapser = new RepeatCollapser();
    return *collapser;
  }

  /// True when the line is to be delivered now; false when it is counted.
  /// due gets the summaries of the windows that have ended, to deliver
  /// before it.
  bool admit(std::string_view tag, int32_t line, std::string_view message, std::vector<LogLine>* due) {
    const Clock::time_point now = Clock::now();
    std::lock_guard<std::mutex> lock(mutex_);
    for (size_t i = 0; i < entries_.size();) {
      if (now - entries_[i].windowStart >= std::chrono::seconds(1)) {
        retire(i, due);
      } else {
        ++i;
      }
    }
    for (Entry& e : entries_) {
      if (e.line.line == line && e.line.tag == tag && e.line.message == message) {
        ++e.repeats;
        return false;
      }
    }
    if (entries_.size() >= kMaxEntries) retire(0, due);
    entries_.push_back(Entry{LogLine{std::string(tag), line, std::string(message)}, now, 0});
    return true;
  }

  /// Every pending count, whether or not its second has ended.
  void flush(std::vector<LogLine>* due) {
    std::lock_guard<std::mutex> lock(mutex_);
    while (!entries_.empty()) retire(0, due);
  }

 private:
  struct Entry {
    LogLine line;
    Clock::time_point windowStart;
    uint64_t repeats;
  };
  static constexpr size_t kMaxEntries = 64;

  void retire(size_t i, std::vector<LogLine>* due) {
    Entry& e = entries_[i];
    if (e.repeats > 0) {
      const char* times = e.repeats == 1 ? " time" : " times";
      due->push_back(LogLine{e.line.tag, e.line.line,
                             e.line.message + " ... repeated " + groupedDigits(e.repeats) + times});
    }
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(i));
  }

  std::mutex mutex_;
  std::vector<Entry> entries_;
};

/// The SDK's lines of one client write on this thread while the write tries
/// again and again for a busy writer: the lines of its first try pass, the
/// same lines of later tries are held back and told as one line at the end
/// (Store::write).
struct RetryLines {
  bool active = false;
  int tries = 0;
  std::vector<std::string> firstTry;
  uint64_t heldBack = 0;
};

inline RetryLines& retryLines() noexcept {
  static thread_local RetryLines lines;
  return lines;
}

/// True when the line is held back as a repeat of the write's first try.
inline bool holdBackRetryLine(std::string_view tag, std::string_view message) {
  RetryLines& r = retryLines();
  if (!r.active) return false;
  std::string key;
  key.reserve(tag.size() + message.size() + 1);
  key.append(tag.data(), tag.size()).append(1, '\n').append(message.data(), message.size());
  if (r.tries <= 1) {
    r.firstTry.push_back(std::move(key));
    return false;
  }
  for (const std::string& seen : r.firstTry) {
    if (seen == key) {
      ++r.heldBack;
      return true;
    }
  }
  return false;
}

/// Hands lines to the host's log function, through the repeat collapser
/// when services say so.
inline void deliverLine(const HostServices& services, std::string_view tag, int32_t line,
                        std::string_view message) {
  if (!services.log()) return;
  if (services.collapsesRepeats()) {
    std::vector<LogLine> due;
    const bool now = RepeatCollapser::instance().admit(tag, line, message, &due);
    for (const LogLine& l : due) services.log()(l.tag, l.line, l.message);
    if (!now) return;
  }
  services.log()(tag, line, message);
}

/// A line of the client layer itself, to the current services.
inline void clientLog(const char* tag, int32_t line, const std::string& message) noexcept {
  try {
    std::shared_ptr<const HostServices> services = ServiceRegistry::instance().current();
    if (services) deliverLine(*services, tag, line, message);
  } catch (...) {
  }
}

/// Delivers the counts the collapser still holds.
inline void flushRepeatedLines() noexcept {
  try {
    std::vector<LogLine> due;
    RepeatCollapser::instance().flush(&due);
    if (due.empty()) return;
    std::shared_ptr<const HostServices> services = ServiceRegistry::instance().current();
    if (!services || !services->log()) return;
    for (const LogLine& l : due) services->log()(l.tag, l.line, l.message);
  } catch (...) {
  }
}

inline ConfigValue settingGetCallback(const char* key, const ConfigValue& defaultValue) {
  InCallback inCallback;
  try {
    std::shared_ptr<const HostServices> services = ServiceRegistry::instance().current();
    if (services && services->settingGet() && key) {
      std::optional<std::string> text = services->settingGet()(key);
      if (text && !text->empty()) {
        // The SDK frees the text on the shared heap, where makeString
        // allocates it (config_value.h).
        ConfigValue value = ConfigValue::makeString(text->c_str());
        if (value.type == ConfigValueType::String) return value;
      }
    }
  } catch (...) {
  }
  try {
    return defaultValue;
  } catch (...) {
    return ConfigValue();
  }
}

inline void settingSetCallback(const char* key, const ConfigValue& value) {
  InCallback inCallback;
  try {
    std::shared_ptr<const HostServices> services = ServiceRegistry::instance().current();
    if (!services || !services->settingSet() || !key) return;
    std::string text;
    switch (value.type) {
      case ConfigValueType::Int32:
        text = std::to_string(value.payload.int32Value);
        break;
      case ConfigValueType::Int64:
        text = std::to_string(value.payload.int64Value);
        break;
      case ConfigValueType::Bool:
        text = value.payload.boolValue ? "1" : "0";
        break;
      case ConfigValueType::String:
        text = value.text();
        break;
      default:
        return;
    }
    services->settingSet()(key, text);
  } catch (...) {
  }
}

inline void postCallback(const char* event, IConfigs* bag, uint32_t rate, uint32_t /*reserved1*/,
                         uint32_t /*reserved2*/) {
  InCallback inCallback;
  try {
    std::shared_ptr<const HostServices> services = ServiceRegistry::instance().current();
    if (!services || !services->report()) return;
    Report report;
    report.event = event ? event : "";
    report.rate = rate;
    if (bag) {
      // The bag may be read only during this call: copy it out.
      const uint64_t n = bag->count();
      for (uint64_t i = 0; i < n; ++i) {
        const char* key = bag->keyAt(i);
        if (!key) continue;
        const char* value = bag->getValue(key);
        report.fields.emplace_back(key, value ? value : "");
      }
    }
    services->report()(report);
  } catch (...) {
  }
}

inline void logCallback(const char* tag, int32_t line, const char* message) {
  InCallback inCallback;
  try {
    // Error lines of a client call in progress on this thread tell its
    // Error (error.h); the entry lines of the handler carry host texts only,
    // the process kind line is about the process, not the call.
    if (tag && message && std::strcmp(tag, kTagProcessKind) == 0) {
      noteProcessKind(message);
    } else if (tag && message && std::strncmp(tag, kTagHandler, sizeof(kTagHandler) - 1) != 0) {
      noteSdkLine(tag, message);
    }
    std::shared_ptr<const HostServices> services = ServiceRegistry::instance().current();
    if (!services || !services->log()) return;
    const std::string_view t(tag ? tag : ""), m(message ? message : "");
    if (holdBackRetryLine(t, m)) return;
    deliverLine(*services, t, line, m);
  } catch (...) {
  }
}

template <class Fn>
void* callbackAddress(Fn fn) noexcept {
  // Function pointers travel as Pointer values; GCC, clang and MinGW-w64
  // give function and data pointers one representation.
  return reinterpret_cast<void*>(fn);
}

}  // namespace detail

/// Makes services the process's current set (see the top of this file).
inline void installServices(HostServices services) {
  detail::ServiceRegistry::instance().install(std::make_shared<const HostServices>(std::move(services)));
}

/// Drops the current set: from now on every callback answers as if absent.
inline void clearServices() noexcept {
  detail::ServiceRegistry::instance().install(nullptr);
}

/// The IHostArgs to pass to IConfigHandler::init: it answers each of the four
/// callback keys with the callback above, whatever services are installed now
/// or later.
class ServiceArgs final : public IHostArgs {
 public:
  /// The callback for one of the four keys (a Pointer value); Empty for any other key.
  ConfigValue getValue(const char* key) override {
    if (!key) return ConfigValue();
    void* fn = nullptr;
    if (std::strcmp(key, ZEBSDK_SETTING_GET_FUNC_KEY) == 0) {
      fn = detail::callbackAddress(static_cast<ZebSettingGetFunc>(&detail::settingGetCallback));
    } else if (std::strcmp(key, ZEBSDK_SETTING_SET_FUNC_KEY) == 0) {
      fn = detail::callbackAddress(static_cast<ZebSettingSetFunc>(&detail::settingSetCallback));
    } else if (std::strcmp(key, ZEBSDK_POST_FUNC_KEY) == 0) {
      fn = detail::callbackAddress(static_cast<ZebPostFunc>(&detail::postCallback));
    } else if (std::strcmp(key, ZEBSDK_LOG_FUNC_KEY) == 0) {
      fn = detail::callbackAddress(static_cast<ZebLogFunc>(&detail::logCallback));
    }
    return fn ? ConfigValue::makePointer(fn) : ConfigValue();
  }
};

}  // namespace client
}  // namespace zebsdk
