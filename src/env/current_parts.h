// The parts every subsystem reaches: the environment, the database manager
// (as the DbOwner face it shows the layers below it, storage/db_owner.h)
// and the report holder of the process-wide handler. They live here, below
// every other layer, so that no layer has to know the handler itself: the
// handler publishes its slots, subsystems read them through the current*()
// accessors, which tests may point at parts of their own. Reads take no lock.
#pragma once

#include <atomic>

namespace zebsdk {

class ZEBEnv;
class DbOwner;
class ZEBReportHolder;

// The handler's own slots. Owned by the handler, published atomically: the
// reset callback and the maintenance thread read them on other threads.
struct HandlerSlots {
  std::atomic<ZEBEnv*> env{nullptr};
  std::atomic<DbOwner*> manager{nullptr};
  std::atomic<ZEBReportHolder*> report{nullptr};
};

// Set by the exports under the creation mutex; null when no handler exists.
void publishHandlerSlots(const HandlerSlots* slots);

// The current handler's environment, manager and report holder (the
// manager itself, for the layers above it: currentDbManager(),
// manager/zeb_db_manager.h) (each null
// without a handler or without that part).
ZEBEnv* currentEnv();
DbOwner* currentDbOwner();
ZEBReportHolder* currentReport();
// True while all three are there (a handler between init and destruction).
bool handlerReady();

// Test seam: while set, the current*() accessors answer with these parts
// instead of the handler's. Null restores the handler's.
struct HandlerParts {
  ZEBEnv* env = nullptr;
  DbOwner* manager = nullptr;
  ZEBReportHolder* report = nullptr;
};
void setHandlerPartsForTest(const HandlerParts* parts);

}  // namespace zebsdk
