#include <zebsdk/host_callbacks.h>

#include "env/current_parts.h"
#include "env/zeb_env.h"

namespace zebsdk {
namespace {

// In the order the host expects to be asked.
constexpr const char* kCallbackKeys[] = {ZEBSDK_SETTING_GET_FUNC_KEY, ZEBSDK_SETTING_SET_FUNC_KEY,
                                         ZEBSDK_POST_FUNC_KEY, ZEBSDK_LOG_FUNC_KEY};

}  // namespace

void ZEBEnv::installCallbacks(IHostArgs* args) {
  if (args == nullptr) return;
  if (!args_) args_ = std::make_unique<ZEBArgsValue>();
  for (const char* key : kCallbackKeys) {
    // The answer is ours: its destructor frees a String text the host sent.
    const ConfigValue answer = args->getValue(key);
    if (answer.type != ConfigValueType::Pointer || answer.payload.pointerValue == nullptr) continue;
    args_->insert(key, answer);
    if (key == kCallbackKeys[3]) setLogFunc(reinterpret_cast<ZebLogFunc>(answer.payload.pointerValue));
  }
}

void* ZEBEnv::lookupCallback(const char* key) {
  ZEBEnv* env = currentEnv();
  if (env == nullptr || env->argsValue() == nullptr) return nullptr;
  ConfigValue found;
  if (!env->argsValue()->getValue(key, found)) return nullptr;
  return found.type == ConfigValueType::Pointer ? found.payload.pointerValue : nullptr;
}

}  // namespace zebsdk
