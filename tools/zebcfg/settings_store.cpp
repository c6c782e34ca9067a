/*
 * Turns settings between command-line text, typed values and JSON, and answers reads from three
 * layers: overrides first, then values that could not be saved, then the file. The file is parsed
 * anew for each read that reaches it, and valuesOf filters what was parsed down to known keys with
 * usable numbers. A write loads the document again under the file lock, changes one key and
 * replaces the whole file. The mutex guards the two in-memory maps; the lock file orders writers
 * across processes.
 */
#include "settings_store.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>

#include "env/setting_keys.h"
#include "file_util.h"

namespace zebcfg {
namespace {

using nlohmann::json;

bool parseInteger(const std::string& text, int64_t* out) {
  // strtoll would turn empty text into 0 with end on the terminator, so "KEY=" would pass as zero
  // without this test.
  if (text.empty()) return false;
  // strtoll sets errno on overflow but does not clear it on success, so an old error would reject
  // a good number.
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(text.c_str(), &end, 10);
  // "12x" stops at the x and fails; 9223372036854775808 is one too large and fails through errno.
  if (errno != 0 || !end || *end != '\0') return false;
  *out = v;
  return true;
}

}  // namespace

// Leaves *kind untouched for an unknown key, so callers must test the result first. Every width
// other than Int64 counts as Int32.
bool settingKindOf(const std::string& key, SettingKind* kind) {
  const zebsdk::SettingKey* row = zebsdk::findSettingKey(key);
  if (row == nullptr) return false;
  *kind = row->width == zebsdk::SettingWidth::Int64 ? SettingKind::Int64 : SettingKind::Int32;
  return true;
}

// Splits at the first '=', so "a=1=2" has the key "a" and the value "1=2", which parseInteger
// would refuse. *key is already written when a later step fails; *value is set only on success.
bool parseSettingAssignment(const std::string& text, std::string* key, SettingValue* value,
                            std::string* error) {
  const size_t eq = text.find('=');
  if (eq == std::string::npos) {
    *error = "expected KEY=VALUE, got \"" + text + "\"";
    return false;
  }
  *key = text.substr(0, eq);
  SettingKind kind;
  if (!settingKindOf(*key, &kind)) {
    std::string known;
    for (const zebsdk::SettingKey& row : zebsdk::kSettingKeys)
      known += (known.empty() ? "" : ", ") + std::string(row.name);
    *error = "unknown setting \"" + *key + "\" (known: " + known + ")";
    return false;
  }
  int64_t number = 0;
  // The number is parsed at 64 bits first and then held to the key's kind: 2147483648 is fine for
  // an Int64 key and refused for an Int32 one.
  if (!parseInteger(text.substr(eq + 1), &number) ||
      (kind == SettingKind::Int32 &&
       (number < std::numeric_limits<int32_t>::min() || number > std::numeric_limits<int32_t>::max()))) {
    *error = "setting " + *key + " needs a " + (kind == SettingKind::Int32 ? "32" : "64") +
             "-bit integer, got \"" + text.substr(eq + 1) + "\"";
    return false;
  }
  *value = SettingValue{kind, number};
  return true;
}

std::string describeSetting(const SettingValue& value) {
  return std::to_string(value.number) + (value.kind == SettingKind::Int32 ? " (int32)" : " (int64)");
}

SettingsStore::SettingsStore(std::string path) : path_(std::move(path)) {}

namespace {

// $XDG_CONFIG_HOME (when absolute) or $HOME/.config (else the password
// entry's home); empty when none is known.
std::string configHome() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  const char* home = std::getenv("HOME");
  if (xdg && xdg[0] == '/') return xdg;
  if (home && home[0] == '/') return std::string(home) + "/.config";
  // getpwuid returns storage that a later call may overwrite, so the folder is copied into a
  // string at once.
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && pw->pw_dir[0] == '/')
    return std::string(pw->pw_dir) + "/.config";
  return "";
}

}  // namespace

std::string SettingsStore::defaultPath() {
  const std::string base = configHome();
  // An empty base stays empty instead of becoming "/zebsdk/settings.json" at the root; a store
  // with an empty path then works in memory.
  return base.empty() ? base : base + "/zebsdk/settings.json";
}

std::string SettingsStore::oldDefaultPath() {
  const std::string base = configHome();
  return base.empty() ? base : base + "/zebcfg/settings.json";
}

// Renaming the old file comes last, so a failure before it leaves the old file in place for
// another try. Trying again does no harm: keys already copied are found in the document and
// skipped.
bool SettingsStore::migrateFrom(const std::string& oldPath, std::string* error) {
  if (path_.empty() || oldPath.empty()) return true;
  std::string text;
  bool missing = false;
  if (!readWholeFile(oldPath, &text, &missing, error)) return false;
  if (missing) return true;
  json old = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!old.is_object()) {
    *error = oldPath + " is not a JSON object of settings; left where it is";
    return false;
  }
  if (!makeFolders(folderOf(path_))) {
    *error = "cannot create the folder " + folderOf(path_) + ": " + std::strerror(errno);
    return false;
  }
  {
    // The same lock file as in set, so a value another process stores meanwhile is not lost
    // between the load and the replace.
    FileLock fileLock(path_ + ".lock");
    if (!fileLock.locked()) {
      *error = fileLock.error();
      return false;
    }
    json doc;
    std::string loadError;
    if (!loadDocument(&doc, &loadError)) doc = json::object();
    // What the suite stored since wins over the old file's values.
    bool changed = false;
    // valuesOf passes on known keys only; anything else in the old file stays behind in the
    // renamed copy. Plain numbers are written in the tagged form, so 5 for an Int32 key becomes
    // {"int32": 5}.
    for (const auto& [key, value] : valuesOf(old)) {
      if (doc.contains(key)) continue;
      doc[key] = json{{value.kind == SettingKind::Int32 ? "int32" : "int64", value.number}};
      changed = true;
    }
    if (changed && !replaceFileAtomically(path_, doc.dump(2) + "\n", error)) return false;
  }
  // Once: the old file is kept under another name, never read again.
  const std::string done = oldPath + ".migrated";
  if (rename(oldPath.c_str(), done.c_str()) != 0) {
    *error = "cannot rename " + oldPath + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

// *doc is made an empty object before anything can fail. set and snapshot rely on this: both go on
// with the document after a false return.
bool SettingsStore::loadDocument(json* doc, std::string* error) const {
  *doc = json::object();
  if (path_.empty()) return true;
  std::string text;
  bool missing = false;
  if (!readWholeFile(path_, &text, &missing, error)) return false;
  if (missing) return true;
  // Without exceptions a syntax error gives a discarded value, which is not an object, so broken
  // text and a top-level array fail at the same test.
  json parsed = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!parsed.is_object()) {
    *error = path_ + " is not a JSON object of settings";
    return false;
  }
  *doc = std::move(parsed);
  return true;
}

// Skips entries it cannot use instead of failing, so one bad entry does not hide the others.
std::map<std::string, SettingValue> SettingsStore::valuesOf(const json& doc) {
  std::map<std::string, SettingValue> out;
  for (const auto& [key, entry] : doc.items()) {
    SettingKind kind;
    if (!settingKindOf(key, &kind)) continue;
    const json* number = nullptr;
    // A plain number keeps the kind settingKindOf gave; in the tagged form below, the tag replaces
    // that kind.
    if (entry.is_number_integer()) {
      number = &entry;
    } else if (entry.is_object() && entry.size() == 1) {
      auto it = entry.begin();
      if (it.key() == "int32")
        kind = SettingKind::Int32;
      else if (it.key() == "int64")
        kind = SettingKind::Int64;
      else
        continue;
      number = &it.value();
    }
    if (!number || !number->is_number_integer()) continue;
    // The parser keeps non-negative integers as unsigned, and converting one above INT64_MAX would
    // turn it negative, so it is capped. For example 18446744073709551615 becomes
    // 9223372036854775807.
    const int64_t v = number->is_number_unsigned() && number->get<uint64_t>() > INT64_MAX
                          ? INT64_MAX
                          : number->get<int64_t>();
    // Out-of-range values are dropped, not truncated: {"int32": 3000000000} reads as if the key
    // were absent.
    if (kind == SettingKind::Int32 && (v < INT32_MIN || v > INT32_MAX)) continue;
    out[key] = SettingValue{kind, v};
  }
  return out;
}

// The mutex is released before the file is read, so slow file access does not hold up other
// threads. An unreadable file looks like a missing key here; loadProblem tells the two apart.
std::optional<SettingValue> SettingsStore::get(const std::string& key) const {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (auto it = overrides_.find(key); it != overrides_.end()) return it->second;
    if (auto it = unsaved_.find(key); it != unsaved_.end()) return it->second;
  }
  json doc;
  std::string ignored;
  if (!loadDocument(&doc, &ignored)) return std::nullopt;
  const auto values = valuesOf(doc);
  if (auto it = values.find(key); it != values.end()) return it->second;
  return std::nullopt;
}

// Holds the mutex through the file work, so threads sharing this store write one after another.
bool SettingsStore::set(const std::string& key, const SettingValue& value, std::string* error) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (auto it = overrides_.find(key); it != overrides_.end()) {
    it->second = value;
    return true;
  }
  // Without a path unsaved_ is the store itself, so this counts as success.
  if (path_.empty()) {
    unsaved_[key] = value;
    return true;
  }
  // Every file failure below ends here: the caller gets false and the reason, while get still
  // finds the new value.
  auto keepUnsaved = [&](const std::string& why) {
    unsaved_[key] = value;
    *error = why;
    return false;
  };
  if (!makeFolders(folderOf(path_))) {
    return keepUnsaved("cannot create the folder " + folderOf(path_) + ": " + std::strerror(errno));
  }
  // Read-modify-write under an exclusive lock, so that concurrent zebcfg
  // processes storing different keys do not drop each other's values.
  FileLock fileLock(path_ + ".lock");
  if (!fileLock.locked()) return keepUnsaved(fileLock.error());
  json doc;
  std::string loadError;
  if (!loadDocument(&doc, &loadError)) {
    // Keep the unreadable file for the person who wrote it, then start anew.
    const std::string aside = path_ + ".unreadable";
    if (rename(path_.c_str(), aside.c_str()) != 0) return keepUnsaved(loadError);
  }
  // Entries zebcfg does not know stay as they are.
  doc[key] = json{{value.kind == SettingKind::Int32 ? "int32" : "int64", value.number}};
  std::string writeError;
  if (!replaceFileAtomically(path_, doc.dump(2) + "\n", &writeError)) return keepUnsaved(writeError);
  // Only after the file holds the value; an entry left from an earlier failed write would keep
  // hiding the file in get.
  unsaved_.erase(key);
  return true;
}

void SettingsStore::setOverride(const std::string& key, const SettingValue& value) {
  std::lock_guard<std::mutex> lock(mutex_);
  overrides_[key] = value;
}

bool SettingsStore::isOverridden(const std::string& key) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return overrides_.count(key) != 0;
}

// Layers are applied in the reverse of get's order, each overwriting the last: with 1 in the file,
// 2 unsaved and 3 as override, the result is 3. A failed load simply leaves the bottom layer
// empty.
std::map<std::string, SettingValue> SettingsStore::snapshot() const {
  json doc;
  std::string ignored;
  loadDocument(&doc, &ignored);
  std::map<std::string, SettingValue> values = valuesOf(doc);
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& [key, value] : unsaved_) values[key] = value;
  for (const auto& [key, value] : overrides_) values[key] = value;
  return values;
}

std::string SettingsStore::loadProblem() const {
  json doc;
  std::string error;
  return loadDocument(&doc, &error) ? std::string() : error;
}

// The tag decides: {"db_path_type": {"int64": 1}} gives 0, because its kind is not Int32.
int storedPathType(const SettingsStore& settings) {
  const auto v = settings.get(zebsdk::kPathTypeSetting.name);
  return v && v->kind == SettingKind::Int32 ? static_cast<int>(v->number) : 0;
}

}  // namespace zebcfg
