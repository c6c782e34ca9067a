#include <zebsdk/host_callbacks.h>

#include "env/host_call.h"
#include "env/host_once.h"
#include "env/setting_keys.h"
#include "env/zeb_env.h"
#include "report/config_value_ops.h"

namespace zebsdk {
namespace {

constexpr int32_t kMinBackupCycles = 2;
constexpr int32_t kMaxBackupCycles = 20;

int32_t readBackupCycles() {
  const int32_t cycles =
      toInt32(ZEBEnv::getSetting(kBackupCyclesSetting.name, ConfigValue::makeInt32(kMaxBackupCycles)));
  return cycles < kMinBackupCycles || cycles > kMaxBackupCycles ? kMaxBackupCycles : cycles;
}

}  // namespace

ConfigValue ZEBEnv::getSetting(const char* key, const ConfigValue& defaultValue) {
  auto read = reinterpret_cast<ZebSettingGetFunc>(lookupCallback(ZEBSDK_SETTING_GET_FUNC_KEY));
  if (read == nullptr) return ConfigValue();
  HostCallScope inHost;
  return read(key, defaultValue);
}

void ZEBEnv::setSetting(const char* key, const ConfigValue& value) {
  auto write = reinterpret_cast<ZebSettingSetFunc>(lookupCallback(ZEBSDK_SETTING_SET_FUNC_KEY));
  if (write == nullptr) return;
  HostCallScope inHost;
  write(key, value);
}

// The once-per-process values: concurrent first callers wait for the one
// computing them, and no lock is held while the host answers. They are never
// refreshed, not by a later init nor by our own writes. Never destroyed:
// threads still read them while static objects go at exit.
int32_t ZEBEnv::getSetupMode() {
  static HostOnce<int32_t>* const mode = new HostOnce<int32_t>(0);
  return mode->get([] { return toInt32(getSetting(kSetupModeSetting.name, ConfigValue::makeInt32(0))); });
}

// Takes effect in the next process; getSetupMode keeps its first answer.
void ZEBEnv::setSetupMode(int32_t mode) {
  setSetting(kSetupModeSetting.name, ConfigValue::makeInt32(mode));
}

int32_t ZEBEnv::getBackupCycles() {
  static HostOnce<int32_t>* const cycles = new HostOnce<int32_t>(kMaxBackupCycles);
  return cycles->get(readBackupCycles);
}

}  // namespace zebsdk
