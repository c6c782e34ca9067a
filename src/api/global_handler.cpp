#include "api/global_handler.h"

#include <atomic>

#include "api/zeb_handler.h"

namespace zebsdk {
namespace {

// Written under the creation mutex, read by every thread without it.
std::atomic<ZEBHandler*> gHandler{nullptr};

}  // namespace

ZEBHandler* globalHandler() {
  return gHandler.load(std::memory_order_acquire);
}

void setGlobalHandler(ZEBHandler* handler) {
  publishHandlerSlots(handler ? &handler->slots() : nullptr);
  gHandler.store(handler, std::memory_order_release);
}

}  // namespace zebsdk
