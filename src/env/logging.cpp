#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "env/host_call.h"
#include "env/host_once.h"
#include "env/zeb_env.h"
#include "report/config_value_ops.h"

namespace zebsdk {
namespace {

constexpr int kMaxMessage = 2048;
constexpr const char kFormatFailure[] = "Log formatting failure";

// The host's log callback. Read on every log call without a lock; the
// acquire/release pair only publishes the pointer itself.
std::atomic<ZebLogFunc> gLogFunc{nullptr};

// The message cut to kMaxMessage characters: its start and its end, with a
// mark between them telling how much was left out. Multi-byte UTF-8
// characters are never split.
std::string shortened(const std::string& full) {
  constexpr const char kMark[] = " [... %zu characters cut ...] ";
  char mark[64];
  // The mark is sized for the largest count it can show, so the line stays
  // within kMaxMessage whatever is cut.
  const size_t markRoom = static_cast<size_t>(std::snprintf(mark, sizeof(mark), kMark, full.size()));
  const size_t room = kMaxMessage - markRoom;
  size_t head = room / 2;
  size_t tail = full.size() - (room - head);
  auto continuation = [&full](size_t at) { return (static_cast<unsigned char>(full[at]) & 0xC0) == 0x80; };
  while (head > 0 && continuation(head)) --head;
  while (tail < full.size() && continuation(tail)) ++tail;
  std::snprintf(mark, sizeof(mark), kMark, tail - head);
  return full.substr(0, head) + mark + full.substr(tail);
}

// Without a callback the line goes nowhere, and is not even formatted.
void deliver(const char* tag, int32_t line, const char* format, va_list ap) ZEB_PRINTF_FORMAT(3, 0);

void deliver(const char* tag, int32_t line, const char* format, va_list ap) {
  ZebLogFunc func = gLogFunc.load(std::memory_order_acquire);
  if (func == nullptr) return;
  char buffer[kMaxMessage + 1] = {};
  va_list again;
  va_copy(again, ap);
  // A null format has nothing to format; the host still learns of the line.
  const int n = format == nullptr ? -1 : std::vsnprintf(buffer, sizeof(buffer), format, ap);
  std::string longLine;
  if (n > kMaxMessage) {
    // Too long for the line: format it whole once more and keep both ends,
    // where a path or an engine message usually sits.
    try {
      std::string full(static_cast<size_t>(n) + 1, '\0');
      std::vsnprintf(&full[0], full.size(), format, again);
      full.resize(static_cast<size_t>(n));
      longLine = shortened(full);
    } catch (...) {
      longLine.clear();
    }
  }
  va_end(again);
  const char* message = n > 0 && n <= kMaxMessage ? buffer : kFormatFailure;
  if (!longLine.empty()) message = longLine.c_str();
  HostCallScope inHost;
  func(tag, line, message);
}

}  // namespace

bool ZEBEnv::isInfoLogOn() {
  // Never destroyed: threads still log while static objects go at exit.
  static HostOnce<bool>* const on = new HostOnce<bool>(false);
  return on->get([] { return toInt32(getSetting("zebsdklog", ConfigValue::makeInt32(0))) > 0; });
}

void ZEBEnv::logInfo(const char* tag, int32_t line, const char* format, ...) {
  // The switch is read first, even without a callback: it is decided once.
  if (!isInfoLogOn()) return;
  va_list ap;
  va_start(ap, format);
  deliver(tag, line, format, ap);
  va_end(ap);
}

void ZEBEnv::logError(const char* tag, int32_t line, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  deliver(tag, line, format, ap);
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
