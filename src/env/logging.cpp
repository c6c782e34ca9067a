#include <atomic>
#include <cstdarg>
#include <cstdio>

#include "env/zeb_env.h"
#include "report/config_value_ops.h"

namespace zebsdk {
namespace {

constexpr int kMaxMessage = 2048;
constexpr const char kFormatFailure[] = "Log formatting failure";

// The host's log callback. Read on every log call without a lock; the
// acquire/release pair only publishes the pointer itself.
std::atomic<ZebLogFunc> gLogFunc{nullptr};

void deliver(ZebLogFunc func, const char* tag, int32_t line, const char* format, va_list ap) {
  char buffer[kMaxMessage + 1] = {};
  // A null format has nothing to format; the host still learns of the line.
  const int n = format == nullptr ? -1 : std::vsnprintf(buffer, sizeof(buffer), format, ap);
  // Empty, failed and truncated output all reach the host as one fixed text,
  // so it never sees a silently cut message.
  func(tag, line, n <= 0 || n > kMaxMessage ? kFormatFailure : buffer);
}

}  // namespace

bool ZEBEnv::isInfoLogOn() {
  static const bool on = toInt32(getSetting("zebsdklog", ConfigValue::makeInt32(0))) > 0;
  return on;
}

void ZEBEnv::logInfo(const char* tag, int32_t line, const char* format, ...) {
  // The switch is read first, even without a callback: it is decided once.
  if (!isInfoLogOn()) return;
  ZebLogFunc func = gLogFunc.load(std::memory_order_acquire);
  if (func == nullptr) return;
  va_list ap;
  va_start(ap, format);
  deliver(func, tag, line, format, ap);
  va_end(ap);
}

void ZEBEnv::logError(const char* tag, int32_t line, const char* format, ...) {
  ZebLogFunc func = gLogFunc.load(std::memory_order_acquire);
  if (func == nullptr) return;
  va_list ap;
  va_start(ap, format);
  deliver(func, tag, line, format, ap);
  va_end(ap);
}

void ZEBEnv::setLogFunc(ZebLogFunc func) {
  if (func == nullptr) return;
  ZebLogFunc expected = nullptr;
  gLogFunc.compare_exchange_strong(expected, func, std::memory_order_acq_rel);
}

void ZEBEnv::clearLogFunc() {
  gLogFunc.store(nullptr, std::memory_order_release);
}

}  // namespace zebsdk
