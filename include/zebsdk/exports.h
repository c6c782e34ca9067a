/// \file
/// The SDK's exported functions (undecorated names, C linkage).
#pragma once

#include "config_handler.h"
#include "export.h"
#include "host_callbacks.h"

extern "C" {

/// Returns the process-wide handler, creating it on the first call; every call
/// adds one reference.
ZEBSDK_API IConfigHandler* createZEBHandlerCallback();

/// Drops one reference; the last one destroys the handler (uninit included).
/// No other call into the handler may be running then.
ZEBSDK_API void deleteZEBHandlerCallback();

/// Installs the performance callbacks once: only while none are installed and
/// both are non-null. They are cleared by uninit and when the handler goes.
ZEBSDK_API void regPerfFunc(PerfBeginFunc begin, PerfEndFunc end);

}  // extern "C"
