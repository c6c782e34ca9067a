#include "api/host_facing.h"
#include "api/msvc_facade.h"

namespace zebsdk {

IConfigHandler* hostFacingHandler(ZEBHandler* handler) {
  // MSVC-built hosts call the handler through MSVC's table layout.
  return msvc::hostFacing(handler);
}

void dropHostFacingHandler() {
  msvc::dropHostFacing();
}

void runExitFlush(void (*work)()) {
  // A DLL's exit handlers run under the loader lock, where a new thread
  // never starts; the per-thread state the flush uses outlives the thread.
  work();
}

}  // namespace zebsdk
