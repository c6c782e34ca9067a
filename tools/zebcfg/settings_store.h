// The host settings store that zebcfg keeps for the SDK: the SDK's settings
// keys with Int32 or Int64 values in a small JSON file, the one every
// program of the suite shares through the client layer (settings_file.h),
//   $XDG_CONFIG_HOME/zebsdk/settings.json   (else $HOME/.config/zebsdk/...)
// written atomically (a file beside it, fsync, rename, fsync of the folder)
// under an advisory lock, so that two zebcfg processes storing different keys
// at once both keep theirs. Reads go to the file every time: the SDK reads
// some keys (the backup time) again and again, and another process may have
// changed them meanwhile.
//
// File shape: {"backuptime": {"int64": 1766400000000}, "db_path_type": {"int32": 0}}.
// A plain number is accepted on reading (a hand-edited file) and takes the
// kind of its key.
//
// Overrides (--setting KEY=VALUE, --verbose) hold for one run: they answer
// reads, and SDK writes to an overridden key change only the override, so
// nothing given on the command line reaches the file. Thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

namespace zebcfg {

enum class SettingKind { Int32, Int64 };

struct SettingValue {
  SettingKind kind;
  int64_t number;
};

// The SDK's keys and the kind each is read as; false for any other key.
bool settingKindOf(const std::string& key, SettingKind* kind);
// Parses "KEY=VALUE" for a known key; false with a message otherwise.
bool parseSettingAssignment(const std::string& text, std::string* key, SettingValue* value,
                            std::string* error);
std::string describeSetting(const SettingValue& value);

class SettingsStore {
 public:
  // An empty path keeps everything in memory for this run.
  explicit SettingsStore(std::string path);
  SettingsStore(const SettingsStore&) = delete;
  SettingsStore& operator=(const SettingsStore&) = delete;

  // $XDG_CONFIG_HOME (when absolute) or $HOME/.config, + "/zebsdk/settings.json";
  // empty when neither is known.
  static std::string defaultPath();
  // Where zebcfg kept its own file before the suite shared one:
  // "/zebcfg/settings.json" under the same folder.
  static std::string oldDefaultPath();
  // Takes the keys of the old file that this file lacks, then renames the
  // old one to "<old>.migrated", so it is taken once. A missing old file is
  // nothing to do. False with a message when it could not be done (the old
  // file then stays, for the next run).
  bool migrateFrom(const std::string& oldPath, std::string* error);

  const std::string& path() const { return path_; }

  std::optional<SettingValue> get(const std::string& key) const;
  // Stores a value the SDK hands over. False (with a message) when the file
  // could not be written; the value then still answers reads in this run.
  bool set(const std::string& key, const SettingValue& value, std::string* error);
  void setOverride(const std::string& key, const SettingValue& value);
  bool isOverridden(const std::string& key) const;
  // What reads see now, key by key (file, unsaved values, overrides).
  std::map<std::string, SettingValue> snapshot() const;
  // A file that exists but could not be read (empty when fine).
  std::string loadProblem() const;

 private:
  // Reads the file; a missing file is an empty object. False when it exists
  // but is not a settings file.
  bool loadDocument(nlohmann::json* doc, std::string* error) const;
  static std::map<std::string, SettingValue> valuesOf(const nlohmann::json& doc);

  const std::string path_;
  mutable std::mutex mutex_;
  std::map<std::string, SettingValue> overrides_;  // guarded by mutex_
  std::map<std::string, SettingValue> unsaved_;    // guarded by mutex_
};

// The stored path type ("db_path_type"), 0 (the priority folder) when none
// is stored or it is not a number.
int storedPathType(const SettingsStore& settings);

}  // namespace zebcfg
