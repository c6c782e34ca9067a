/*
 * Drives the SDK through its exported handler and plays the host for it, with a settings map held
 * in memory, a report callback that drops its input and a log callback that records lines. open()
 * creates the handler and hands these callbacks over through init(); close() undoes both. Settings
 * and error records belong to the process, not to an SdkStore, so they survive the reopening that
 * load() may do. Separate mutexes guard the two groups, so callbacks may come from several
 * threads.
 */
#include "sdk_store.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>

#include "host_containers.h"

namespace bench {

namespace {

std::mutex gSettingsLock;
// "zebsdklog" 0: info lines are not even formatted.
std::map<std::string, ConfigValue>& settings() {
  static std::map<std::string, ConfigValue> values = {{"zebsdklog", ConfigValue::makeInt32(0)}};
  return values;
}

std::atomic<uint64_t> gErrorLines{0};
std::mutex gLastErrorLock;
std::string gLastError;
std::string gFirstCaseError;
std::atomic<bool> gTrackFirst{false};

ConfigValue settingGet(const char* key, const ConfigValue& defaultValue) {
  std::lock_guard<std::mutex> lock(gSettingsLock);
  auto it = settings().find(key != nullptr ? key : "");
  // Returns a copy made under the lock, so a later settingSet() cannot change it in the caller's
  // hands. A null key is looked up as the empty string.
  return it != settings().end() ? it->second : defaultValue;
}

void settingSet(const char* key, const ConfigValue& value) {
  if (key == nullptr) return;
  std::lock_guard<std::mutex> lock(gSettingsLock);
  settings()[key] = value;
}

void postReport(const char*, IConfigs*, uint32_t, uint32_t, uint32_t) {}

// With info logging off only failures arrive here.
void logLine(const char* tag, int32_t line, const char* message) {
  gErrorLines.fetch_add(1, std::memory_order_relaxed);
  std::lock_guard<std::mutex> lock(gLastErrorLock);
  gLastError = std::string(tag != nullptr ? tag : "") + ":" + std::to_string(line) + " " +
               (message != nullptr ? message : "");
  // Keeps one line only, the first after tracking began: with errors A, B, then
  // trackFirstErrorLine(), then C, D, the last line is D, the first tracked one C, and the count
  // 4.
  if (gTrackFirst.load(std::memory_order_relaxed) && gFirstCaseError.empty()) gFirstCaseError = gLastError;
}

class BenchArgs final : public IHostArgs {
 public:
  ConfigValue getValue(const char* key) override {
    if (key == nullptr) return ConfigValue();
    if (std::strcmp(key, ZEBSDK_SETTING_GET_FUNC_KEY) == 0) return pointer(&settingGet);
    if (std::strcmp(key, ZEBSDK_SETTING_SET_FUNC_KEY) == 0) return pointer(&settingSet);
    if (std::strcmp(key, ZEBSDK_POST_FUNC_KEY) == 0) return pointer(&postReport);
    if (std::strcmp(key, ZEBSDK_LOG_FUNC_KEY) == 0) return pointer(&logLine);
    // Keys the bench does not serve get a default-constructed value.
    return ConfigValue();
  }

 private:
  template <typename F>
  static ConfigValue pointer(F* function) {
    return ConfigValue::makePointer(reinterpret_cast<void*>(function));
  }
};

}  // namespace

bool SdkStore::open() {
  if (handler_ != nullptr) return true;
  handler_ = createZEBHandlerCallback();
  if (handler_ == nullptr) return false;
  // The object lives only for this call, but the pointers it hands out are to plain functions and
  // stay valid afterwards.
  BenchArgs args;
  handler_->init(&args);
  // A null name means the store did not open. The handler is still held then, so close() is needed
  // to release it.
  return handler_->getDbName(0) != nullptr;
}

void SdkStore::close() {
  if (handler_ == nullptr) return;
  handler_->uninit();
  handler_ = nullptr;
  deleteZEBHandlerCallback();
}

const char* SdkStore::folder() const {
  const char* name = handler_ != nullptr ? handler_->getDbName(0) : nullptr;
  return name != nullptr ? name : "(none)";
}

bool SdkStore::load(const Workload& data) {
  if (handler_ == nullptr) return false;
  // Steps of one transaction each in key order, as the other contenders
  // load theirs: the store's file then has the same layout, so no row pays
  // for a looser tree.
  for (size_t from = 0; from < data.size(); from += kLoadStep) {
    // Built once per step and kept through the retry, so the reopened store receives the same
    // pairs.
    BenchConfigs pairs;
    for (size_t i = from; i < std::min(data.size(), from + kLoadStep); ++i)
      pairs.setValue(data.key(i).c_str(), static_cast<int32_t>(data.key(i).size()), data.value(i).c_str(),
                     static_cast<int32_t>(data.value(i).size()));
    if (handler_->multiWrite(kSubDbName, &pairs, true, 0)) continue;
    close();
    if (!open() || !handler_->multiWrite(kSubDbName, &pairs, true, 0)) return false;
    // Counted only when the retry succeeded; a failed one has already ended the load.
    ++loadReopens_;
  }
  return true;
}

bool SdkStore::noteBackupTaken() {
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  // Goes straight into the map that settingGet() reads. Milliseconds since the epoch are far
  // beyond 32 bits, hence the 64-bit value.
  settingSet("backuptime", ConfigValue::makeInt64(now.count()));
  return true;
}

uint64_t SdkStore::errorLines() {
  return gErrorLines.load(std::memory_order_relaxed);
}

std::string SdkStore::lastErrorLine() {
  std::lock_guard<std::mutex> lock(gLastErrorLock);
  return gLastError;
}

void SdkStore::trackFirstErrorLine() {
  gTrackFirst.store(true, std::memory_order_relaxed);
}

std::string SdkStore::firstTrackedErrorLine() {
  std::lock_guard<std::mutex> lock(gLastErrorLock);
  return gFirstCaseError;
}

}  // namespace bench
