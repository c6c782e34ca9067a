#include "api/global_handler.h"

#include <atomic>

#include "api/zeb_handler.h"

namespace zebsdk {
namespace {

// Written under the creation mutex, read by every thread without it: the
// host must not release the last reference while calls run, so acquire/
// release ordering suffices to publish a fully built handler.
std::atomic<ZEBHandler*> gHandler{nullptr};
std::atomic<const HandlerParts*> gTestParts{nullptr};

}  // namespace

ZEBHandler* globalHandler() {
  return gHandler.load(std::memory_order_acquire);
}

void setGlobalHandler(ZEBHandler* handler) {
  gHandler.store(handler, std::memory_order_release);
}

ZEBEnv* currentEnv() {
  if (const HandlerParts* p = gTestParts.load(std::memory_order_acquire)) return p->env;
  ZEBHandler* h = globalHandler();
  return h ? h->getEnv() : nullptr;
}

ZEBDbManager* currentDbManager() {
  if (const HandlerParts* p = gTestParts.load(std::memory_order_acquire)) return p->manager;
  ZEBHandler* h = globalHandler();
  return h ? h->getDbManager() : nullptr;
}

ZEBReportHolder* currentReport() {
  if (const HandlerParts* p = gTestParts.load(std::memory_order_acquire)) return p->report;
  ZEBHandler* h = globalHandler();
  return h ? h->getReport() : nullptr;
}

void setHandlerPartsForTest(const HandlerParts* parts) {
  gTestParts.store(parts, std::memory_order_release);
}

}  // namespace zebsdk
