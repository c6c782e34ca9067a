#include "env/host_call.h"

namespace zebsdk {
namespace {

// A plain int: it has no destructor, so it stays usable on a thread that is
// already running its thread-local destructors (and during exit).
thread_local int tHostCallDepth = 0;

}  // namespace

HostCallScope::HostCallScope() noexcept {
  ++tHostCallDepth;
}

HostCallScope::~HostCallScope() {
  --tHostCallDepth;
}

bool HostCallScope::active() noexcept {
  return tHostCallDepth > 0;
}

}  // namespace zebsdk
