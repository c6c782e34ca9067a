// The three exported functions. The creation mutex guards the global handler
// and its reference count in the two exports; regPerfFunc takes no lock.
#include <zebsdk/exports.h>

#include <memory>
#include <mutex>

#include "api/boundary.h"
#include "api/global_handler.h"
#include "api/zeb_handler.h"
#include "env/perf_scope.h"
#if defined(_WIN32)
#include "api/msvc_facade.h"
#endif

namespace {

// Constant-initialised (std::mutex has a constexpr constructor), so it exists
// before any export can run and needs no construction order.
std::mutex gCreationMutex;

}  // namespace

extern "C" {

ZEBSDK_API IConfigHandler* createZEBHandlerCallback() {
  return zebsdk::guardBoundary<IConfigHandler*>("createZEBHandlerCallback", __LINE__, nullptr, [] {
    std::lock_guard<std::mutex> lock(gCreationMutex);
    zebsdk::ZEBHandler* handler = zebsdk::globalHandler();
    if (handler == nullptr) {
      zebsdk::PerfScope scope("createZEBHandlerCallback");
      // A failed allocation leaves the global handler null.
      handler = new zebsdk::ZEBHandler();
      zebsdk::setGlobalHandler(handler);
    } else {
      handler->refCount().fetch_add(1, std::memory_order_relaxed);
    }
#if defined(_WIN32)
    // MSVC-built hosts call the handler through MSVC's table layout.
    return zebsdk::msvc::hostFacing(handler);
#else
    return static_cast<IConfigHandler*>(handler);
#endif
  });
}

ZEBSDK_API void deleteZEBHandlerCallback() {
  zebsdk::guardBoundary("deleteZEBHandlerCallback", __LINE__, [] {
    std::lock_guard<std::mutex> lock(gCreationMutex);
    zebsdk::ZEBHandler* handler = zebsdk::globalHandler();
    if (handler == nullptr) return;
    if (handler->refCount().fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    // The destruction clears the performance callbacks, so this scope gets
    // its begin call but no end call.
    zebsdk::PerfScope scope("deleteZEBHandlerCallback");
    // The handler stays global while it is destroyed: its parts reach one
    // another through globalHandler() on the way down.
    delete handler;
    zebsdk::setGlobalHandler(nullptr);
#if defined(_WIN32)
    zebsdk::msvc::dropHostFacing();
#endif
  });
}

ZEBSDK_API void regPerfFunc(PerfBeginFunc begin, PerfEndFunc end) {
  if (begin == nullptr || end == nullptr) return;
  if (zebsdk::gPerfEnd.load(std::memory_order_relaxed) != nullptr) return;
  // Claiming begin decides which of two racing registrations wins; only the
  // winner stores its end.
  PerfBeginFunc expected = nullptr;
  if (zebsdk::gPerfBegin.compare_exchange_strong(expected, begin, std::memory_order_relaxed)) {
    zebsdk::gPerfEnd.store(end, std::memory_order_relaxed);
  }
}

}  // extern "C"
