// The maintenance task: once a minute on the manager's timer thread. At its
// second run it checks whether the opening sequence blocked and posts the
// database report; every fifth run it flushes; every backup cycle it takes a
// backup when one is due. Flush and backup wait while the opening sequence
// runs: it may be rebuilding or switching the very database they would use.

#include <atomic>
#include <cstdint>

#include "env/current_parts.h"
#include "env/zeb_env.h"
#include "env/zeb_report_holder.h"
#include "manager/open_checks.h"
#include "manager/zeb_db_manager.h"
#include "manager/zeb_timer.h"
#include "recovery/zeb_mishap_mgr.h"
#include "storage/kdatabase.h"

namespace zebsdk {
namespace {

constexpr const char* kTag = "`anonymous-namespace'::runDbManageTask";
constexpr int64_t kOpenBlockLimitMs = 60000;
constexpr int32_t kFlushTicks = 5;
constexpr int32_t kSetupModeAfterBlock = 1;

// Shared by every manager of the process and never reset, so a manager built
// after uninit and init does not repeat the first-minute check.
std::atomic<int32_t> gTickCount{0};

bool openBlocked(const ZEBDbManager& manager) {
  const int64_t start = manager.openStartMs();
  if (start <= 0) return false;
  const int64_t end = manager.openEndMs();
  return !(end > 0 && end >= start && end - start <= kOpenBlockLimitMs);
}

}  // namespace

int32_t manageTaskTickCount() {
  return gTickCount.load(std::memory_order_relaxed);
}

void runDbManageTask() {
  ZEBDbManager* manager = currentDbManager();
  if (!manager) return;
  const int32_t tick = gTickCount.load(std::memory_order_relaxed);

  if (tick == 1) {
    ZEBEnv::logInfo(kTag, __LINE__, "onCheckOpenIsBlock");
    if (openBlocked(*manager)) ZEBEnv::setSetupMode(kSetupModeAfterBlock);
    ZEBReportHolder::postDbReport();
  }

  // Acquire pairs with the end of the opening sequence, which publishes the
  // database and mishap manager it set up.
  if (tick > 0 && !manager->isOpening()) {
    if (tick % kFlushTicks == 0) {
      ZEBEnv::logInfo(kTag, __LINE__, "flushTime.");
      if (KDataBase* db = manager->database()) db->flushAll();
    }
    // Before any backup: a damaged store must not be copied over a good one.
    scanDeferredDamage(*manager);
    const int32_t cycles = ZEBEnv::getBackupCycles();
    if (cycles > 0 && tick % cycles == 0) {
      ZEBMishapMgr* mishap = manager->mishapMgr();
      if (mishap && mishap->isBackupNeeded()) mishap->takeBackup();
    }
  }

  gTickCount.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace zebsdk
