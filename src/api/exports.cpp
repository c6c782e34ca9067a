// The three exported functions. The creation mutex guards the global handler
// and its reference count in the two exports; regPerfFunc takes no lock.
//
// The handler is retired (its parts destroyed, its memory kept: other host
// threads may still call through their pointer) without the creation mutex
// held: its shutdown calls the host (log lines, the last flush), and a host
// may call the exports from there. A create or release from the destroying
// thread itself fails at once; on other threads it waits until the
// destruction is over. The next create revives the retired handler, so the
// process holds at most one.
#include <zebsdk/exports.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#include "api/boundary.h"
#include "api/global_handler.h"
#include "api/host_facing.h"
#include "api/zeb_handler.h"
#include "env/host_call.h"
#include "env/perf_scope.h"
#include "env/zeb_env.h"
#include "util/mutex.h"
#include "util/thread_annotations.h"

namespace {

// Constant-initialised (zebutil::Mutex adds nothing to std::mutex's constexpr
// constructor), so it exists before any export can run and needs no
// construction order.
zebutil::Mutex gCreationMutex;
// A handler is being destroyed, on gDestroyingThread.
bool gDestroying ZEB_GUARDED_BY(gCreationMutex) = false;
std::atomic<std::thread::id> gDestroyingThread{};
// The handler after its last release, never freed: hosts may still hold it.
zebsdk::ZEBHandler* gRetired ZEB_GUARDED_BY(gCreationMutex) = nullptr;

// Never destroyed: the exports may run while static objects go at exit.
zebutil::CondVar& destructionOver() {
  static zebutil::CondVar* const over = new zebutil::CondVar();
  return *over;
}

// Returns once no handler is being destroyed.
void awaitNoDestruction() ZEB_REQUIRES(gCreationMutex) {
  while (gDestroying) destructionOver().wait(gCreationMutex);
}

bool onDestroyingThread() {
  return gDestroyingThread.load(std::memory_order_acquire) == std::this_thread::get_id();
}

// Writes what the handler still buffers when the process ends normally
// (return from main, exit) while the host holds a reference: without this,
// writes acknowledged with true would be lost. Runs on a thread of its own:
// by now the exiting thread's thread-local objects are gone.
void flushOnExit() {
  if (onDestroyingThread()) return;  // exit() from inside the handler's own destruction
  {
    zebutil::MutexLock lock(gCreationMutex);
    if (zebsdk::globalHandler() == nullptr && !gDestroying) return;  // released: nothing is buffered
  }
  auto work = [] {
    zebsdk::guardBoundary("zebsdk::flushOnExit", __LINE__, [] {
      zebsdk::ZEBHandler* handler = nullptr;
      {
        zebutil::MutexLock lock(gCreationMutex);
        awaitNoDestruction();
        handler = zebsdk::globalHandler();
        if (handler == nullptr) return;
        // Our own reference keeps the handler while it flushes.
        handler->refCount().fetch_add(1, std::memory_order_relaxed);
      }
      handler->flushOnExit();
      deleteZEBHandlerCallback();
    });
  };
  zebsdk::runExitFlush(work);
}

void registerExitFlush() {
  static std::once_flag once;
  std::call_once(once, [] { std::atexit(flushOnExit); });
}

}  // namespace

extern "C" {

ZEBSDK_API IConfigHandler* createZEBHandlerCallback() {
  return zebsdk::guardBoundary<IConfigHandler*>("createZEBHandlerCallback", __LINE__, nullptr, [] {
    // Called back from inside the handler's destruction: there is none to
    // hand out, and waiting would wait for ourselves.
    if (onDestroyingThread()) return static_cast<IConfigHandler*>(nullptr);
    bool created = false;
    zebsdk::ZEBHandler* handler = nullptr;
    {
      zebutil::MutexLock lock(gCreationMutex);
      awaitNoDestruction();
      handler = zebsdk::globalHandler();
      if (handler == nullptr) {
        // A failed allocation leaves the global handler null.
        if (gRetired != nullptr) {
          handler = gRetired;
          gRetired = nullptr;
          handler->revive();
        } else {
          handler = new zebsdk::ZEBHandler();
        }
        zebsdk::setGlobalHandler(handler);
        created = true;
      } else {
        handler->refCount().fetch_add(1, std::memory_order_relaxed);
      }
    }
    if (created) {
      registerExitFlush();
      // Reported after the lock is released: the host's performance
      // callbacks may call the exports themselves.
      zebsdk::PerfScope scope("createZEBHandlerCallback");
    }
    return zebsdk::hostFacingHandler(handler);
  });
}

ZEBSDK_API void deleteZEBHandlerCallback() {
  zebsdk::guardBoundary("deleteZEBHandlerCallback", __LINE__, [] {
    // A release from inside the destruction has no reference left to give.
    if (onDestroyingThread()) return;
    zebsdk::ZEBHandler* doomed = nullptr;
    bool refused = false;
    {
      zebutil::MutexLock lock(gCreationMutex);
      awaitNoDestruction();
      zebsdk::ZEBHandler* handler = zebsdk::globalHandler();
      if (handler == nullptr) return;
      if (handler->refCount().load(std::memory_order_acquire) == 1 && zebsdk::HostCallScope::active()) {
        // The last reference, given back from a callback of an SDK call
        // still running on this thread: destroying the handler now would
        // free what that call uses. Refused; the reference stays.
        refused = true;
      } else {
        if (handler->refCount().fetch_sub(1, std::memory_order_acq_rel) != 1) return;
        gDestroying = true;
        gDestroyingThread.store(std::this_thread::get_id(), std::memory_order_release);
        doomed = handler;
      }
    }
    if (refused) {
      // Logged with the lock released: the host's log callback may call the
      // exports.
      zebsdk::ZEBEnv::logError("deleteZEBHandlerCallback", __LINE__,
                               "last release refused inside an SDK callback, release it after the call");
      return;
    }
    {
      // The destruction clears the performance callbacks, so this scope gets
      // its begin call but no end call. The handler stays global while it is
      // destroyed: its parts reach one another through globalHandler() on
      // the way down.
      zebsdk::PerfScope scope("deleteZEBHandlerCallback");
      doomed->retire();
    }
    {
      zebutil::MutexLock lock(gCreationMutex);
      gRetired = doomed;
      zebsdk::setGlobalHandler(nullptr);
      zebsdk::dropHostFacingHandler();
      gDestroying = false;
      gDestroyingThread.store(std::thread::id(), std::memory_order_release);
    }
    destructionOver().notifyAll();
  });
}

ZEBSDK_API void regPerfFunc(PerfBeginFunc begin, PerfEndFunc end) {
  if (begin == nullptr || end == nullptr) return;
  if (zebsdk::gPerfEnd.load(std::memory_order_relaxed) != nullptr) return;
  // Claiming begin decides which of two racing registrations wins; only the
  // winner stores its end.
  PerfBeginFunc expected = nullptr;
  if (zebsdk::gPerfBegin.compare_exchange_strong(expected, begin, std::memory_order_relaxed)) {
    zebsdk::gPerfEnd.store(end, std::memory_order_relaxed);
  }
}

}  // extern "C"
