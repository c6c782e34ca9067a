#include "api/msvc_adapters.h"

#include <cstring>
#include <new>
#include <utility>

#include <zebsdk/host_callbacks.h>

namespace zebsdk {
namespace msvc {
namespace {

// The host's post callback: the first one brought wins, as the SDK keeps the
// first value of every callback key.
std::atomic<ZebPostFunc> gHostPost{nullptr};

void postToHost(const char* event, IConfigs* report, uint32_t rate, uint32_t reserved1, uint32_t reserved2) {
  ZebPostFunc host = gHostPost.load(std::memory_order_acquire);
  if (host == nullptr) return;
  if (report == nullptr) {
    host(event, nullptr, rate, reserved1, reserved2);
    return;
  }
  ConfigsView view(report);
  // What the host declares as IConfigs* is this table.
  host(event, reinterpret_cast<IConfigs*>(static_cast<Configs*>(&view)), rate, reserved1, reserved2);
}

}  // namespace

ConfigValue HostArgsAdapter::getValue(const char* key) {
  // The host constructs its result here (this, then the result's address).
  alignas(ConfigValue) unsigned char storage[sizeof(ConfigValue)];
  ConfigValue* hostResult = reinterpret_cast<ConfigValue*>(storage);
  host_->getValue(hostResult, key);
  // A String text is on the shared heap, where the SDK frees it.
  ConfigValue value(std::move(*hostResult));
  hostResult->~ConfigValue();
  if (key != nullptr && std::strcmp(key, ZEBSDK_POST_FUNC_KEY) == 0 &&
      value.type == ConfigValueType::Pointer && value.payload.pointerValue != nullptr) {
    ZebPostFunc expected = nullptr;
    gHostPost.compare_exchange_strong(expected, reinterpret_cast<ZebPostFunc>(value.payload.pointerValue),
                                      std::memory_order_acq_rel);
    return ConfigValue::makePointer(reinterpret_cast<void*>(&postToHost));
  }
  return value;
}

}  // namespace msvc
}  // namespace zebsdk
