/// \file
/// The four host callbacks that init takes out of IHostArgs, under these keys,
/// each as a Pointer ConfigValue holding the function's address. Any of them
/// may be called from any thread, the SDK's maintenance thread included.
#pragma once

#include <cstdint>

#include "host_types.h"

/// Settings read: returns the stored value for key, or the default. A String
/// result's text must come from the shared heap (ConfigValue::makeString or
/// zebsdk::sharedHeapAlloc, config_value.h); the SDK frees it.
typedef ConfigValue (*ZebSettingGetFunc)(const char* key, const ConfigValue& defaultValue);
/// Settings write: stores an Int32 or Int64 value under key.
typedef void (*ZebSettingSetFunc)(const char* key, const ConfigValue& value);
/// Report post: the bag may be read only during the call.
typedef void (*ZebPostFunc)(const char* event, IConfigs* report, uint32_t rate, uint32_t reserved1,
                            uint32_t reserved2);
/// Log line: tag "Class::operation", a fixed number per call site, the message.
typedef void (*ZebLogFunc)(const char* tag, int32_t line, const char* message);

/// IHostArgs key of the settings-read callback (ZebSettingGetFunc).
#define ZEBSDK_SETTING_GET_FUNC_KEY "zebSdkSettingGetFunc"
/// IHostArgs key of the settings-write callback (ZebSettingSetFunc).
#define ZEBSDK_SETTING_SET_FUNC_KEY "zebSdkSettingSetFunc"
/// IHostArgs key of the report callback (ZebPostFunc).
#define ZEBSDK_POST_FUNC_KEY "zebSdkPostFunc"
/// IHostArgs key of the log callback (ZebLogFunc).
#define ZEBSDK_LOG_FUNC_KEY "zebSdkLogFunc"

/// Performance callbacks, registered with regPerfFunc; both get the scope name.
typedef void (*PerfBeginFunc)(const char* scope);
/// Called when a scope ends; see PerfBeginFunc.
typedef void (*PerfEndFunc)(const char* scope);
