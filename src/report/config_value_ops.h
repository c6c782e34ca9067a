// Conversions of host answers to numbers.
#pragma once

#include <cstdint>

#include <zebsdk/config_value.h>

namespace zebsdk {

// Int32 gives its payload; a String made only of ASCII digits its decimal
// value (any other character anywhere gives 0); every other kind 0. An
// empty or null text gives 0; a digit string too large for 32 bits gives 0.
int32_t toInt32(const ConfigValue& value);
// As toInt32 for Int64 and 64-bit numbers; an Int32 gives 0.
int64_t toInt64(const ConfigValue& value);

}  // namespace zebsdk
