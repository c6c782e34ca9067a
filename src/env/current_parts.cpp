#include "env/current_parts.h"

namespace zebsdk {
namespace {

// Written under the creation mutex, read by every thread without it: the
// host must not release the last reference while calls run, so acquire/
// release ordering suffices to publish fully built parts.
std::atomic<const HandlerSlots*> gSlots{nullptr};
std::atomic<const HandlerParts*> gTestParts{nullptr};

}  // namespace

void publishHandlerSlots(const HandlerSlots* slots) {
  gSlots.store(slots, std::memory_order_release);
}

ZEBEnv* currentEnv() {
  if (const HandlerParts* p = gTestParts.load(std::memory_order_acquire)) return p->env;
  const HandlerSlots* s = gSlots.load(std::memory_order_acquire);
  return s ? s->env.load(std::memory_order_acquire) : nullptr;
}

DbOwner* currentDbOwner() {
  if (const HandlerParts* p = gTestParts.load(std::memory_order_acquire)) return p->manager;
  const HandlerSlots* s = gSlots.load(std::memory_order_acquire);
  return s ? s->manager.load(std::memory_order_acquire) : nullptr;
}

ZEBReportHolder* currentReport() {
  if (const HandlerParts* p = gTestParts.load(std::memory_order_acquire)) return p->report;
  const HandlerSlots* s = gSlots.load(std::memory_order_acquire);
  return s ? s->report.load(std::memory_order_acquire) : nullptr;
}

bool handlerReady() {
  return currentEnv() != nullptr && currentDbOwner() != nullptr && currentReport() != nullptr;
}

void setHandlerPartsForTest(const HandlerParts* parts) {
  gTestParts.store(parts, std::memory_order_release);
}

}  // namespace zebsdk
