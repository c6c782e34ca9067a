// What the exports do differently per platform (host_facing_posix.cpp,
// host_facing_win.cpp, one of them per build).
#pragma once

#include <zebsdk/config_handler.h>

namespace zebsdk {

class ZEBHandler;

// The handler as hosts call it: on Windows through MSVC's table layout.
IConfigHandler* hostFacingHandler(ZEBHandler* handler);
// Told when the handler is retired (no-op on POSIX).
void dropHostFacingHandler();
// Runs the exit-time flush: on POSIX on a thread of its own (one that never
// started runs it here), on Windows here, as a DLL's exit handlers run under
// the loader lock, where a new thread never starts.
void runExitFlush(void (*work)());

}  // namespace zebsdk
