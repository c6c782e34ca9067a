// Memory of the SDK under reads: RssAnon after loading, after one warm-up
// pass over every key, after many more reads, and after rounds of
// short-lived threads that each read once (each thread gets the engine's
// reader slot and the SDK's per-thread state, which must go with it).
#pragma once

#include <cstdint>

#include "summary.h"

namespace bench {

// Runs on the open SDK store of world(); afterLoad is taken by the caller.
void probeMemory(uint64_t reads, uint64_t threads, MemoryFigures* figures);

}  // namespace bench
