#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <new>
#include <string>

#include "env/host_call.h"
#include "env/host_once.h"
#include "env/setting_keys.h"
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

// A line the thread produced while it was inside the host's log callback
// (the callback wrote to the store, and the write logged).
struct NestedLine {
  std::string tag;
  int32_t line;
  std::string message;
};

// Lines held back during one outermost delivery on this thread, delivered in
// order once the callback that was running returns. Bounded: a callback that
// writes on every line it gets makes a line per line, and would never stop.
struct NestedLines {
  std::deque<NestedLine> queue;
  size_t accepted = 0;  // lines queued during this delivery
  size_t dropped = 0;   // lines past the bound
};
constexpr size_t kMaxNestedLines = 256;

// Plain values: no destructor runs for them, so a thread that logs while
// its thread-local objects go (or during exit) still finds them usable. The
// queue lives only during a delivery and is freed at its end.
thread_local bool tInLogCallback = false;
thread_local NestedLines* tNested = nullptr;

void holdBack(const char* tag, int32_t line, const char* message) noexcept {
  try {
    if (tNested == nullptr) tNested = new NestedLines();
    if (tNested->accepted >= kMaxNestedLines) {
      ++tNested->dropped;
      return;
    }
    tNested->queue.push_back(NestedLine{tag != nullptr ? tag : "", line, message != nullptr ? message : ""});
    ++tNested->accepted;
  } catch (...) {
    // Out of memory: the line is lost, and counted when the queue exists.
    if (tNested != nullptr) ++tNested->dropped;
  }
}

// The outermost delivery on this thread: the line, then every line held back
// meanwhile, in order. The flag stays set throughout, so lines of the
// callbacks it makes are held back too, and the stack never grows with them.
class OutermostDelivery {
 public:
  OutermostDelivery() noexcept { tInLogCallback = true; }
  ~OutermostDelivery() {
    delete tNested;
    tNested = nullptr;
    tInLogCallback = false;
  }
  OutermostDelivery(const OutermostDelivery&) = delete;
  OutermostDelivery& operator=(const OutermostDelivery&) = delete;

  static void call(ZebLogFunc func, const char* tag, int32_t line, const char* message) {
    HostCallScope inHost;
    func(tag, line, message);
  }

  void drain() {
    while (tNested != nullptr && !tNested->queue.empty()) {
      NestedLine next = std::move(tNested->queue.front());
      tNested->queue.pop_front();
      ZebLogFunc func = gLogFunc.load(std::memory_order_acquire);
      if (func == nullptr) return;
      call(func, next.tag.c_str(), next.line, next.message.c_str());
    }
    if (tNested == nullptr || tNested->dropped == 0) return;
    // Said once; what the callback logs while it hears this is not kept.
    char text[160];
    std::snprintf(text, sizeof(text),
                  "%zu lines logged from inside the log callback were dropped after the first %zu",
                  tNested->dropped, tNested->accepted);
    tNested->accepted = kMaxNestedLines;
    ZebLogFunc func = gLogFunc.load(std::memory_order_acquire);
    if (func != nullptr) call(func, "ZEBEnv::logError", __LINE__, text);
  }
};

void handOver(ZebLogFunc func, const char* tag, int32_t line, const char* message) {
  if (tInLogCallback) {
    holdBack(tag, line, message);
    return;
  }
  OutermostDelivery delivery;
  OutermostDelivery::call(func, tag, line, message);
  delivery.drain();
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
  handOver(func, tag, line, message);
}

}  // namespace

bool ZEBEnv::isInfoLogOn() {
  // Never destroyed: threads still log while static objects go at exit.
  static HostOnce<bool>* const on = new HostOnce<bool>(false);
  return on->get([] { return toInt32(getSetting(kInfoLogSetting.name, ConfigValue::makeInt32(0))) > 0; });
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
