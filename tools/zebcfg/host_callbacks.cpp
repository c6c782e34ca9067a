/*
 * Connects the SDK's callbacks to zebcfg's settings, log and report output. The SDK asks HostArgs
 * for function pointers by key; those static functions then work on the single HostServices.
 * Settings go to the SettingsStore, log lines into a bounded list that logMark and logSince cut
 * into ranges, and reports through emitReport to standard output or a queue. One mutex guards the
 * changing state and is released before anything is written to the console, so a slow stream does
 * not block threads that need only that state.
 */
#include "host_callbacks.h"

#include <nlohmann/json.hpp>

#include "console.h"
#include "json_codec.h"

namespace zebcfg {
namespace {

// Bound on the lines kept in memory: a long verbose import logs a line per
// value; the reasons a command needs are among the recent ones.
constexpr size_t kMaxKeptLines = 200000;

class HostArgs final : public IHostArgs {
 public:
  ConfigValue getValue(const char* key) override {
    if (!key) return ConfigValue();
    const std::string k = key;
    if (k == ZEBSDK_SETTING_GET_FUNC_KEY)
      return ConfigValue::makePointer(reinterpret_cast<void*>(&HostServices::settingGet));
    if (k == ZEBSDK_SETTING_SET_FUNC_KEY)
      return ConfigValue::makePointer(reinterpret_cast<void*>(&HostServices::settingSet));
    if (k == ZEBSDK_POST_FUNC_KEY)
      return ConfigValue::makePointer(reinterpret_cast<void*>(&HostServices::post));
    if (k == ZEBSDK_LOG_FUNC_KEY)
      return ConfigValue::makePointer(reinterpret_cast<void*>(&HostServices::log));
    // An unknown key gets an empty value, the same answer as a null key.
    return ConfigValue();
  }
};

// The signatures must stay those of the SDK's callback types.
static_assert(std::is_same<decltype(&HostServices::settingGet), ZebSettingGetFunc>::value, "settings read");
static_assert(std::is_same<decltype(&HostServices::settingSet), ZebSettingSetFunc>::value, "settings write");
static_assert(std::is_same<decltype(&HostServices::post), ZebPostFunc>::value, "report post");
static_assert(std::is_same<decltype(&HostServices::log), ZebLogFunc>::value, "log line");

}  // namespace

HostServices& HostServices::instance() {
  static HostServices services;
  return services;
}

void HostServices::configure(SettingsStore* settings, bool verbose, bool printReports) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The callbacks read these three fields without the mutex, so they must be set before any SDK
  // thread can call in.
  settings_ = settings;
  verbose_ = verbose;
  printReports_ = printReports;
}

size_t HostServices::logMark() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // A mark counts all lines ever received, including dropped ones, so it keeps its meaning when
  // old lines are discarded.
  return droppedLines_ + lines_.size();
}

std::vector<LogEntry> HostServices::logSince(size_t mark) const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Turns the mark into an index of the kept lines: with mark 150000 and 100000 lines dropped,
  // reading starts at index 50000. If lines after the mark were dropped too, it starts at the
  // oldest one kept.
  const size_t first = mark > droppedLines_ ? mark - droppedLines_ : 0;
  if (first >= lines_.size()) return {};
  return std::vector<LogEntry>(lines_.begin() + static_cast<std::ptrdiff_t>(first), lines_.end());
}

void HostServices::holdReports(bool hold) {
  std::vector<std::string> queued;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    reportsHeld_ = hold;
    // Taking the queue by swap lets the printing below run without the mutex. The hold is a flag
    // and not a count, so the first release ends it.
    if (!hold) queued.swap(heldReports_);
  }
  for (const auto& line : queued) writeOut(line);
  if (!queued.empty()) flushOut();
}

IHostArgs* HostServices::hostArgs() {
  static HostArgs args;
  return &args;
}

ConfigValue HostServices::settingGet(const char* key, const ConfigValue& defaultValue) {
  HostServices& self = instance();
  // The caller's default also answers for a null key, a store not yet configured and a setting
  // that has no value.
  if (!key || !self.settings_) return defaultValue;
  const auto value = self.settings_->get(key);
  if (!value) return defaultValue;
  if (value->kind == SettingKind::Int32) return ConfigValue::makeInt32(static_cast<int32_t>(value->number));
  return ConfigValue::makeInt64(value->number);
}

void HostServices::settingSet(const char* key, const ConfigValue& value) {
  HostServices& self = instance();
  if (!key || !self.settings_) return;
  SettingValue v;
  if (value.type == ConfigValueType::Int32) {
    v = SettingValue{SettingKind::Int32, value.payload.int32Value};
  } else if (value.type == ConfigValueType::Int64) {
    v = SettingValue{SettingKind::Int64, value.payload.int64Value};
  } else {
    return;  // the SDK stores only integers
  }
  std::string error;
  if (self.settings_->set(key, v, &error)) return;
  bool warn = false;
  {
    std::lock_guard<std::mutex> lock(self.mutex_);
    // Only the first failed write warns; the flag is tested and set under one lock, so two threads
    // cannot both do it.
    warn = !self.settingWriteWarned_;
    self.settingWriteWarned_ = true;
  }
  if (warn)
    writeErr("zebcfg: warning: the SDK's setting " + std::string(key) + " holds for this run only: " + error +
             "\n");
}

void HostServices::post(const char* event, IConfigs* report, uint32_t rate, uint32_t reserved1,
                        uint32_t reserved2) {
  HostServices& self = instance();
  if (!self.printReports_ || !event) return;
  nlohmann::ordered_json fields = nlohmann::ordered_json::object();
  if (report) {
    const uint64_t n = report->count();
    for (uint64_t i = 0; i < n; ++i) {
      const char* k = report->keyAt(i);
      const char* v = report->valueAt(i);
      if (!k) continue;
      const std::string value = v ? v : "";
      // dump throws on strings that are not valid UTF-8, so such a value is written as an object
      // with a single "hex" member instead. A null value becomes an empty string, and an entry
      // with a null key is left out.
      if (isValidUtf8(value)) {
        fields[encodeKey(k)] = value;
      } else {
        fields[encodeKey(k)] = nlohmann::ordered_json{{"hex", toHex(value)}};
      }
    }
  }
  nlohmann::ordered_json line = {{"event", encodeKey(event)},
                                 {"rate", rate},
                                 {"reserved1", reserved1},
                                 {"reserved2", reserved2},
                                 {"fields", std::move(fields)}};
  self.emitReport(line.dump() + "\n");
}

void HostServices::emitReport(const std::string& jsonLine) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (reportsHeld_) {
      heldReports_.push_back(jsonLine);
      // A held report is printed later by holdReports, in order of arrival.
      return;
    }
  }
  writeOut(jsonLine);
  flushOut();
}

void HostServices::log(const char* tag, int32_t line, const char* message) {
  HostServices& self = instance();
  LogEntry entry{tag ? tag : "", line, message ? message : ""};
  if (self.verbose_) {
    writeErr("zebsdk: " + entry.tag + ":" + std::to_string(line) + ": " + entry.message + "\n");
  }
  std::lock_guard<std::mutex> lock(self.mutex_);
  // Dropping half at once keeps the costly erase rare: at 200000 lines the oldest 100000 go, and
  // the next erase comes only after another 100000 lines. droppedLines_ grows by the same number,
  // which keeps earlier marks valid.
  if (self.lines_.size() >= kMaxKeptLines) {
    const size_t drop = kMaxKeptLines / 2;
    self.lines_.erase(self.lines_.begin(), self.lines_.begin() + static_cast<std::ptrdiff_t>(drop));
    self.droppedLines_ += drop;
  }
  self.lines_.push_back(std::move(entry));
}

}  // namespace zebcfg
