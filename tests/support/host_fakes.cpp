#include "support/host_fakes.h"

#include <cstring>
#include <sstream>

namespace zebtest {

SettingsStore& SettingsStore::instance() {
  static SettingsStore s;
  return s;
}
void SettingsStore::set(const std::string& key, const ConfigValue& value) {
  std::lock_guard<std::mutex> l(mutex_);
  values_[key] = value;
}
void SettingsStore::erase(const std::string& key) {
  std::lock_guard<std::mutex> l(mutex_);
  values_.erase(key);
}
std::optional<ConfigValue> SettingsStore::get(const std::string& key) const {
  std::lock_guard<std::mutex> l(mutex_);
  auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  return it->second;
}
std::vector<std::pair<std::string, ConfigValue>> SettingsStore::writes() const {
  std::lock_guard<std::mutex> l(mutex_);
  return writes_;
}
void SettingsStore::recordRead(const std::string& key) {
  std::lock_guard<std::mutex> l(mutex_);
  reads_.push_back(key);
}
std::vector<std::string> SettingsStore::reads() const {
  std::lock_guard<std::mutex> l(mutex_);
  return reads_;
}
void SettingsStore::clear() {
  std::lock_guard<std::mutex> l(mutex_);
  values_.clear();
  writes_.clear();
  reads_.clear();
}

ConfigValue settingGet(const char* key, const ConfigValue& defaultValue) {
  if (!key) return defaultValue;
  SettingsStore::instance().recordRead(key);
  auto v = SettingsStore::instance().get(key);
  return v ? *v : defaultValue;
}

void settingSet(const char* key, const ConfigValue& value) {
  if (!key) return;
  if (auto hook = SettingsStore::instance().writeHook()) hook(key);
  SettingsStore::instance().recordWrite(key, value);
}

void SettingsStore::setWriteHook(std::function<void(const std::string& key)> hook) {
  std::lock_guard<std::mutex> l(mutex_);
  hook_ = std::move(hook);
}

std::function<void(const std::string& key)> SettingsStore::writeHook() const {
  std::lock_guard<std::mutex> l(mutex_);
  return hook_;
}

// Used by the settingSet callback. The value becomes readable and is added to the history under
// one lock, so repeated writes of a key all stay visible in order.
void SettingsStore::recordWrite(const std::string& key, const ConfigValue& value) {
  std::lock_guard<std::mutex> l(mutex_);
  values_[key] = value;
  writes_.emplace_back(key, value);
}

LogRecorder& LogRecorder::instance() {
  static LogRecorder r;
  return r;
}
void LogRecorder::add(LogLine line) {
  std::lock_guard<std::mutex> l(mutex_);
  lines_.push_back(std::move(line));
}
std::vector<LogLine> LogRecorder::lines() const {
  std::lock_guard<std::mutex> l(mutex_);
  return lines_;
}
// The tag must match exactly, and an empty tag matches every line. The text may occur anywhere in
// the message, so an empty text matches every message.
size_t LogRecorder::count(const std::string& tag, const std::string& text) const {
  std::lock_guard<std::mutex> l(mutex_);
  size_t n = 0;
  for (const auto& line : lines_)
    if ((tag.empty() || line.tag == tag) && line.message.find(text) != std::string::npos) ++n;
  return n;
}
bool LogRecorder::contains(const std::string& tag, const std::string& text) const {
  // Takes no lock itself: count() locks the mutex, which is not recursive.
  return count(tag, text) > 0;
}
void LogRecorder::clear() {
  std::lock_guard<std::mutex> l(mutex_);
  lines_.clear();
}
std::string LogRecorder::dump() const {
  std::lock_guard<std::mutex> l(mutex_);
  std::ostringstream os;
  for (const auto& line : lines_) os << line.tag << ":" << line.line << " " << line.message << "\n";
  return os.str();
}
void logFunc(const char* tag, int32_t line, const char* message) {
  // Null pointers become empty strings, because building a std::string from null is undefined.
  LogRecorder::instance().add({tag ? tag : "", line, message ? message : ""});
}

std::string ReportPost::field(const std::string& key) const {
  for (const auto& f : fields)
    if (f.first == key) return f.second;
  // A missing field and an empty one look the same to the caller. With duplicate keys the first
  // one wins.
  return "";
}
ReportRecorder& ReportRecorder::instance() {
  static ReportRecorder r;
  return r;
}
void ReportRecorder::add(ReportPost post) {
  std::lock_guard<std::mutex> l(mutex_);
  posts_.push_back(std::move(post));
}
std::vector<ReportPost> ReportRecorder::posts() const {
  std::lock_guard<std::mutex> l(mutex_);
  return posts_;
}
std::vector<ReportPost> ReportRecorder::posts(const std::string& event) const {
  std::lock_guard<std::mutex> l(mutex_);
  std::vector<ReportPost> out;
  for (const auto& p : posts_)
    if (p.event == event) out.push_back(p);
  return out;
}
void ReportRecorder::clear() {
  std::lock_guard<std::mutex> l(mutex_);
  posts_.clear();
}
void postFunc(const char* event, IConfigs* report, uint32_t rate, uint32_t reserved1, uint32_t reserved2) {
  // Keys and values are copied into owned strings, so the recorded post does not depend on the
  // report after the callback returns. A null report gives a post without fields.
  ReportPost post{event ? event : "", {}, rate, reserved1, reserved2};
  if (report) {
    for (uint64_t i = 0; i < report->count(); ++i) {
      const char* k = report->keyAt(i);
      const char* v = report->valueAt(i);
      post.fields.emplace_back(k ? k : "", v ? v : "");
    }
  }
  ReportRecorder::instance().add(std::move(post));
}

PerfRecorder& PerfRecorder::instance() {
  static PerfRecorder r;
  return r;
}
void PerfRecorder::add(PerfEvent e) {
  std::lock_guard<std::mutex> l(mutex_);
  events_.push_back(std::move(e));
}
std::vector<PerfEvent> PerfRecorder::events() const {
  std::lock_guard<std::mutex> l(mutex_);
  return events_;
}
std::vector<std::string> PerfRecorder::trace() const {
  std::lock_guard<std::mutex> l(mutex_);
  std::vector<std::string> out;
  // Merges the marks into one ordered list. A begin and end of "load" read "B:load", "E:load",
  // which makes nesting easy to compare.
  for (const auto& e : events_) out.push_back((e.begin ? "B:" : "E:") + e.name);
  return out;
}
void PerfRecorder::clear() {
  std::lock_guard<std::mutex> l(mutex_);
  events_.clear();
}
void perfBegin(const char* name) {
  PerfRecorder::instance().add({true, name ? name : ""});
}
void perfEnd(const char* name) {
  PerfRecorder::instance().add({false, name ? name : ""});
}

// The addresses lose their type when passed as void pointers, so the compiler cannot check these
// functions against the signatures the receiver calls them with.
HostArgs& HostArgs::setAllCallbacks() {
  set(ZEBSDK_SETTING_GET_FUNC_KEY, ConfigValue::makePointer(reinterpret_cast<void*>(&settingGet)));
  set(ZEBSDK_SETTING_SET_FUNC_KEY, ConfigValue::makePointer(reinterpret_cast<void*>(&settingSet)));
  set(ZEBSDK_POST_FUNC_KEY, ConfigValue::makePointer(reinterpret_cast<void*>(&postFunc)));
  set(ZEBSDK_LOG_FUNC_KEY, ConfigValue::makePointer(reinterpret_cast<void*>(&logFunc)));
  return *this;
}
HostArgs& HostArgs::set(const std::string& key, const ConfigValue& value) {
  std::lock_guard<std::mutex> l(mutex_);
  values_[key] = value;
  return *this;
}
HostArgs& HostArgs::erase(const std::string& key) {
  std::lock_guard<std::mutex> l(mutex_);
  values_.erase(key);
  return *this;
}
ConfigValue HostArgs::getValue(const char* key) {
  std::lock_guard<std::mutex> l(mutex_);
  // The key is noted before the lookup, so asked() also lists keys that have no value. A null key
  // is listed as "".
  asked_.emplace_back(key ? key : "");
  if (!key) return ConfigValue();
  auto it = values_.find(key);
  return it == values_.end() ? ConfigValue() : it->second;
}
std::vector<std::string> HostArgs::asked() const {
  std::lock_guard<std::mutex> l(mutex_);
  return asked_;
}

// The vector keeps insertion order for access by index, and the map holds the values; both must
// contain the same keys. For {a,1}, {b,2}, {a,3} the order is a, b and the value of a is 3.
Configs::Configs(std::initializer_list<std::pair<std::string, std::string>> pairs) {
  for (const auto& p : pairs) {
    if (!values_.count(p.first)) keys_.push_back(p.first);
    values_[p.first] = p.second;
  }
}
void Configs::setValue(const char* key, int32_t keyLen, const char* value, int32_t valueLen) {
  if (!key || !value) return;
  // A length below 1 means that the text ends at its NUL. A positive length takes that many bytes:
  // "abcdef" with 3 gives "abc".
  std::string k = keyLen < 1 ? std::string(key) : std::string(key, static_cast<size_t>(keyLen));
  std::string v = valueLen < 1 ? std::string(value) : std::string(value, static_cast<size_t>(valueLen));
  if (!values_.count(k)) keys_.push_back(k);
  values_[k] = std::move(v);
}
void Configs::setValue(const char* key, const char* value) {
  setValue(key, 0, value, 0);
}
void Configs::remove(const char* key) {
  if (!key) return;
  for (auto it = keys_.begin(); it != keys_.end(); ++it) {
    if (*it == key) {
      // Keys are unique in the vector, so the search can stop here. Both containers are updated
      // together to keep the indexes and values in step.
      keys_.erase(it);
      values_.erase(key);
      return;
    }
  }
}
const char* Configs::keyAt(uint64_t index) {
  // The pointer refers to the stored string, so it is good until the keys change.
  return index < keys_.size() ? keys_[index].c_str() : nullptr;
}
const char* Configs::getValue(const char* key) {
  if (!key) return nullptr;
  auto it = values_.find(key);
  return it == values_.end() ? nullptr : it->second.c_str();
}
const char* Configs::valueAt(uint64_t index) {
  // An index past the end gives a null key, which getValue turns into a null value.
  return getValue(keyAt(index));
}
void Configs::clear() {
  keys_.clear();
  values_.clear();
}
std::map<std::string, std::string> Configs::asMap() const {
  return values_;
}

// Also clears the planted settings, so a fixture must call this before it sets its own, as
// StorageTest does.
void resetHostFakes() {
  SettingsStore::instance().clear();
  LogRecorder::instance().clear();
  ReportRecorder::instance().clear();
  PerfRecorder::instance().clear();
}

}  // namespace zebtest
