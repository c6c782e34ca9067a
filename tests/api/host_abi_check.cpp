// Compiled as a host would compile it: only include/ on the include path and
// only the umbrella header. A layout that drifts from the binary interface
// fails the build here.
#include <zebsdk/zebsdk.h>

#include <cstddef>
#include <type_traits>

static_assert(sizeof(bool) == 1, "bool is one byte");
static_assert(sizeof(ConfigValue) == 16, "ConfigValue is 16 bytes");
static_assert(offsetof(ConfigValue, type) == 0, "the kind is at offset 0");
static_assert(offsetof(ConfigValue, payload) == 8, "the payload is at offset 8");
static_assert(!std::is_trivially_copyable<ConfigValue>::value,
              "ConfigValue is returned through the hidden result pointer");
static_assert(sizeof(ConfigBuffer) == 16, "ConfigBuffer is 16 bytes");
static_assert(offsetof(ConfigBuffer, length) == 8, "ConfigBuffer's length follows its pointer");
static_assert(sizeof(OverwriteRequest) == 24, "OverwriteRequest is 24 bytes");
static_assert(std::is_same<DbType, int32_t>::value, "DbType is signed 32-bit");
static_assert(std::is_trivially_copyable<ReservedQueryResult>::value, "returned in registers");
static_assert(std::is_same<decltype(&createZEBHandlerCallback), IConfigHandler* (*)()>::value, "");
static_assert(std::is_same<decltype(&regPerfFunc), void (*)(PerfBeginFunc, PerfEndFunc)>::value, "");
static_assert(std::is_same<FactoryConfigResetCallback, void (*)(bool)>::value, "");
static_assert(std::is_abstract<IConfigHandler>::value && std::has_virtual_destructor<IConfigHandler>::value,
              "");
