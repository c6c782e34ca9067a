#include "env/perf_scope.h"

namespace zebsdk {

std::atomic<PerfBeginFunc> gPerfBegin{nullptr};
std::atomic<PerfEndFunc> gPerfEnd{nullptr};

void clearPerfFuncs() {
  // End first: regPerfFunc claims the pair through begin, so once begin is
  // null nothing of the old pair is left for a new registration to mix with.
  gPerfEnd.store(nullptr, std::memory_order_relaxed);
  gPerfBegin.store(nullptr, std::memory_order_relaxed);
}

}  // namespace zebsdk
