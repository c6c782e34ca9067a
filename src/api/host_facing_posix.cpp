/*
 * Hosts get the handler itself through its base interface, so there is no wrapper to drop.
 */
#include <thread>

#include "api/host_facing.h"
#include "api/zeb_handler.h"

namespace zebsdk {

IConfigHandler* hostFacingHandler(ZEBHandler* handler) {
  return static_cast<IConfigHandler*>(handler);
}

void dropHostFacingHandler() {}

void runExitFlush(void (*work)()) {
  try {
    // The join holds process exit until the flush is done.
    std::thread(work).join();
  } catch (...) {
    work();
  }
}

}  // namespace zebsdk
