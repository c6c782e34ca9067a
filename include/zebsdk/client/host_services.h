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

  /// The log callback (empty when unset).
  const LogFn& log() const noexcept { return log_; }
  /// The settings-read callback.
  const SettingGetFn& settingGet() const noexcept { return settingGet_; }
  /// The settings-write callback.
  const SettingSetFn& settingSet() const noexcept { return settingSet_; }
  /// The report callback.
  const ReportFn& report() const noexcept { return report_; }

 private:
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

inline ConfigValue settingGetCallback(const char* key, const ConfigValue& defaultValue) {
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
  try {
    std::shared_ptr<const HostServices> services = ServiceRegistry::instance().current();
    if (!services || !services->log()) return;
    services->log()(tag ? tag : "", line, message ? message : "");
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
