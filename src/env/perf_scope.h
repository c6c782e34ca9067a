// PerfScope brackets an operation with the host's performance callbacks.
// Costs two loads and no allocation when none are registered; stores the
// literal name, never a copy.
#pragma once

#include <atomic>

#include <zebsdk/host_callbacks.h>

#include "env/host_call.h"

namespace zebsdk {

// The registered pair, set by regPerfFunc and cleared by uninit and at the
// handler's destruction. Relaxed atomics: the host registers once before use
// and the callbacks carry no data the SDK publishes through them.
extern std::atomic<PerfBeginFunc> gPerfBegin;
extern std::atomic<PerfEndFunc> gPerfEnd;

void clearPerfFuncs();

class PerfScope {
 public:
  explicit PerfScope(const char* name) : name_(name) {
    PerfBeginFunc begin = gPerfBegin.load(std::memory_order_relaxed);
    if (begin && gPerfEnd.load(std::memory_order_relaxed)) {
      HostCallScope inHost;
      begin(name_);
    }
  }
  ~PerfScope() {
    PerfEndFunc end = gPerfEnd.load(std::memory_order_relaxed);
    if (end && gPerfBegin.load(std::memory_order_relaxed)) {
      HostCallScope inHost;
      end(name_);
    }
  }
  PerfScope(const PerfScope&) = delete;
  PerfScope& operator=(const PerfScope&) = delete;

 private:
  const char* name_;
};

}  // namespace zebsdk
