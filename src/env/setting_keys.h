// The host settings the SDK reads and writes through the host's settings
// callbacks, named once: the library, zebcfg's settings store and the tests
// compile these constants (source-only, nothing to link). A new setting gets
// its row here and nowhere else spells its key (docs/maintaining.md).
#pragma once

#include <string_view>

namespace zebsdk {

// How the key's value travels: ConfigValue::makeInt32 or makeInt64.
enum class SettingWidth { Int32, Int64 };

struct SettingKey {
  const char* name;
  SettingWidth width;
};

// How the store's lock file is set up; 1 after an open that blocked.
inline constexpr SettingKey kSetupModeSetting{"kmdbx_setup_mode", SettingWidth::Int32};
// Which database folder is in use (DbPathType, zeb_env.h).
inline constexpr SettingKey kPathTypeSetting{"db_path_type", SettingWidth::Int32};
// Minutes between backups, 2..20 (else 20).
inline constexpr SettingKey kBackupCyclesSetting{"db_backup_cycles", SettingWidth::Int32};
// Above 0: the SDK's info lines are on.
inline constexpr SettingKey kInfoLogSetting{"zebsdklog", SettingWidth::Int32};
// When the last backup's copy got under way (ms since the epoch): of a suite
// process, and of a cloud process (its backups go to the temporary root).
inline constexpr SettingKey kBackupTimeSetting{"backuptime", SettingWidth::Int64};
inline constexpr SettingKey kTempBackupTimeSetting{"tempbackuptime", SettingWidth::Int64};

// Every key above, in this order.
inline constexpr SettingKey kSettingKeys[] = {kSetupModeSetting, kPathTypeSetting,   kBackupCyclesSetting,
                                              kInfoLogSetting,   kBackupTimeSetting, kTempBackupTimeSetting};

// The row of name, or null when the SDK has no such setting.
inline const SettingKey* findSettingKey(std::string_view name) {
  for (const SettingKey& key : kSettingKeys) {
    if (name == key.name) return &key;
  }
  return nullptr;
}

}  // namespace zebsdk
