// The process-wide handler and the parts every subsystem reaches through it.
// Subsystems use the current*() accessors (globalHandler and its accessors
// in one step), which tests may point at parts of their own so that a
// subsystem can be driven without a whole handler. Reads take no lock.
#pragma once

namespace zebsdk {

class ZEBHandler;
class ZEBEnv;
class ZEBDbManager;
class ZEBReportHolder;

// The process-wide handler; null when none.
ZEBHandler* globalHandler();
// Set by the exports under the creation mutex.
void setGlobalHandler(ZEBHandler* handler);

// The global handler's environment, manager and report holder (each null
// without a handler or without that part).
ZEBEnv* currentEnv();
ZEBDbManager* currentDbManager();
ZEBReportHolder* currentReport();

// Test seam: while set, the current*() accessors answer with these parts
// instead of the global handler's. Null restores the global handler.
struct HandlerParts {
  ZEBEnv* env = nullptr;
  ZEBDbManager* manager = nullptr;
  ZEBReportHolder* report = nullptr;
};
void setHandlerPartsForTest(const HandlerParts* parts);

}  // namespace zebsdk
