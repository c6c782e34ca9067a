// The process-wide handler. Subsystems below the API never use it: they
// reach the handler's parts through env/current_parts.h.
#pragma once

#include "env/current_parts.h"

namespace zebsdk {

class ZEBHandler;

// The process-wide handler; null when none.
ZEBHandler* globalHandler();
// Set by the exports under the creation mutex; also publishes the handler's
// parts to the layers below.
void setGlobalHandler(ZEBHandler* handler);

}  // namespace zebsdk
