#include "report/config_value_ops.h"

#include <limits>

namespace zebsdk {
namespace {

// Reads a text of ASCII digits as a non-negative number no larger than max.
// Any other character, an empty or null text, or a value beyond max gives 0:
// a host answer we cannot read as a number counts as "not set", and each
// setting then applies its own bounds and default.
uint64_t parseDigits(const char* text, uint64_t max) {
  if (text == nullptr || *text == '\0') return 0;
  uint64_t result = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return 0;
    const uint64_t digit = static_cast<uint64_t>(*p - '0');
    if (result > (max - digit) / 10) return 0;  // Leading zeros never overflow.
    result = result * 10 + digit;
  }
  return result;
}

// An integer of type Int: the payload when the value is of Int's own type,
// the digits of a text up to Int's maximum, else 0.
template <class Int>
Int toInteger(const ConfigValue& value, ConfigValueType ownType, Int ConfigValue::Payload::*own) {
  if (value.type == ownType) return value.payload.*own;
  if (value.type != ConfigValueType::String) return 0;
  return static_cast<Int>(
      parseDigits(value.payload.stringValue, static_cast<uint64_t>(std::numeric_limits<Int>::max())));
}

}  // namespace

int32_t toInt32(const ConfigValue& value) {
  return toInteger(value, ConfigValueType::Int32, &ConfigValue::Payload::int32Value);
}

int64_t toInt64(const ConfigValue& value) {
  return toInteger(value, ConfigValueType::Int64, &ConfigValue::Payload::int64Value);
}

}  // namespace zebsdk
