// The host side of the SDK, written once for every test: an in-memory
// settings store, recorders for log lines, performance scopes and reports,
// and IHostArgs, IStringList and IConfigs implementations. Uses only the
// public headers. Recorders are process-wide (the callbacks are plain
// functions) and thread-safe.
#pragma once

#include <zebsdk/zebsdk.h>

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zebtest {

// --- Settings ---------------------------------------------------------------
// Keys absent from the store answer with the SDK's default.
class SettingsStore {
 public:
  static SettingsStore& instance();
  void set(const std::string& key, const ConfigValue& value);
  void erase(const std::string& key);
  // set() plus an entry in writes(): what the settings-write callback does.
  void recordWrite(const std::string& key, const ConfigValue& value);
  std::optional<ConfigValue> get(const std::string& key) const;
  // Every write the SDK made, in order.
  std::vector<std::pair<std::string, ConfigValue>> writes() const;
  // Every key the SDK asked the settings-read callback for, in order.
  void recordRead(const std::string& key);
  std::vector<std::string> reads() const;
  void clear();
  // Runs inside the settings-write callback, before the write is recorded,
  // with no lock of the store held (a slow or re-entrant host). Empty: none.
  void setWriteHook(std::function<void(const std::string& key)> hook);
  std::function<void(const std::string& key)> writeHook() const;

 private:
  std::function<void(const std::string& key)> hook_;
  mutable std::mutex mutex_;
  std::map<std::string, ConfigValue> values_;
  std::vector<std::pair<std::string, ConfigValue>> writes_;
  std::vector<std::string> reads_;
};
ConfigValue settingGet(const char* key, const ConfigValue& defaultValue);
void settingSet(const char* key, const ConfigValue& value);

// --- Log lines --------------------------------------------------------------
struct LogLine {
  std::string tag;
  int32_t line;
  std::string message;
};
class LogRecorder {
 public:
  static LogRecorder& instance();
  void add(LogLine line);
  std::vector<LogLine> lines() const;
  // True when a line's tag equals tag (any tag when empty) and its message
  // contains text.
  bool contains(const std::string& tag, const std::string& text) const;
  size_t count(const std::string& tag, const std::string& text) const;
  void clear();
  std::string dump() const;

 private:
  mutable std::mutex mutex_;
  std::vector<LogLine> lines_;
};
void logFunc(const char* tag, int32_t line, const char* message);

// --- Reports ----------------------------------------------------------------
struct ReportPost {
  std::string event;
  std::vector<std::pair<std::string, std::string>> fields;  // enumeration order
  uint32_t rate, reserved1, reserved2;
  std::string field(const std::string& key) const;  // "" when absent
};
class ReportRecorder {
 public:
  static ReportRecorder& instance();
  void add(ReportPost post);
  std::vector<ReportPost> posts() const;
  std::vector<ReportPost> posts(const std::string& event) const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::vector<ReportPost> posts_;
};
void postFunc(const char* event, IConfigs* report, uint32_t rate, uint32_t reserved1, uint32_t reserved2);

// --- Performance scopes -----------------------------------------------------
struct PerfEvent {
  bool begin;
  std::string name;
};
class PerfRecorder {
 public:
  static PerfRecorder& instance();
  void add(PerfEvent e);
  std::vector<PerfEvent> events() const;
  // "B:name" / "E:name" texts in order, for compact assertions.
  std::vector<std::string> trace() const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::vector<PerfEvent> events_;
};
void perfBegin(const char* name);
void perfEnd(const char* name);

// --- IHostArgs --------------------------------------------------------------
class HostArgs : public IHostArgs {
 public:
  HostArgs() = default;
  // Adds all four recorder/store callbacks above.
  HostArgs& setAllCallbacks();
  HostArgs& set(const std::string& key, const ConfigValue& value);
  HostArgs& erase(const std::string& key);
  ConfigValue getValue(const char* key) override;
  // Keys asked for, in order.
  std::vector<std::string> asked() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, ConfigValue> values_;
  std::vector<std::string> asked_;
};

// --- IStringList ------------------------------------------------------------
class StringList : public IStringList {
 public:
  StringList() = default;
  StringList(std::initializer_list<std::string> items) : items_(items) {}
  explicit StringList(std::vector<std::string> items) : items_(std::move(items)) {}
  void add(const char* text) override { items_.emplace_back(text ? text : ""); }
  void clear() override { items_.clear(); }
  const char* at(uint64_t index) override { return index < items_.size() ? items_[index].c_str() : nullptr; }
  uint64_t size() override { return items_.size(); }
  const std::vector<std::string>& items() const { return items_; }

 private:
  std::vector<std::string> items_;
};

// --- IConfigs -----------------------------------------------------------------
// Insertion-ordered pairs of exact byte strings (lengths honoured, so values
// may hold any bytes the interface can carry).
class Configs : public IConfigs {
 public:
  Configs() = default;
  Configs(std::initializer_list<std::pair<std::string, std::string>> pairs);
  void setValue(const char* key, int32_t keyLen, const char* value, int32_t valueLen) override;
  void setValue(const char* key, const char* value) override;
  void remove(const char* key) override;
  const char* keyAt(uint64_t index) override;
  const char* getValue(const char* key) override;
  const char* valueAt(uint64_t index) override;
  uint64_t count() override { return keys_.size(); }
  void clear() override;
  std::map<std::string, std::string> asMap() const;
  const std::vector<std::string>& keys() const { return keys_; }

 private:
  std::vector<std::string> keys_;
  std::map<std::string, std::string> values_;
};

// Clears every recorder and the settings store.
void resetHostFakes();

// A ConfigBuffer that frees its array.
struct Buffer {
  ConfigBuffer raw{nullptr, 0};
  Buffer() = default;
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
  ~Buffer() { zebsdk::sharedHeapFree(raw.data); }
  ConfigBuffer* get() { return &raw; }
  std::string str() const { return raw.data ? std::string(raw.data, static_cast<size_t>(raw.length)) : ""; }
};

}  // namespace zebtest
