// The maintenance thread's damage scan of a store too big to read during its
// open: driven by calling the task, on a real store whose pages of one table
// were overwritten.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "manager/zeb_db_manager.h"
#include "manager/zeb_timer.h"
#include "storage/kmd_damage.h"
#include "storage/kmd_db.h"
#include "support/host_fakes.h"
#include "support/internal_support.h"
#include "support/isolation.h"
#include "support/page_damage.h"

namespace zebsdk {
namespace {

const std::string kPattern = "<maintenance-scan-pattern-9b1e>";

TEST(MaintenanceScan, FindsDamageOnceAfterTheOpenAndMarksTheStore) {
  zebtest::resetHostFakes();
  zebtest::SettingsStore::instance().set("zebsdklog", ConfigValue::makeInt32(1));
  zebtest::HostEnvironment host;
  const std::string dir = zebtest::makeTempDir("db");
  {
    KMdDb seed;
    ASSERT_TRUE(seed.openDb(dir.c_str()));
    zebtest::Configs pairs;
    for (int i = 0; i < 100; ++i)
      pairs.setValue(("k" + std::to_string(i)).c_str(), zebtest::patternedValue(i, kPattern).c_str());
    ASSERT_TRUE(seed.multiWrite("victim", &pairs, true));
  }
  zebtest::damagePagesHolding(dir + "/mdbx.dat", kPattern);
  auto db = std::make_unique<KMdDb>();
  ASSERT_TRUE(db->openDb(dir.c_str()));
  db->setWriteOk(true);
  ZEBDbManager manager;
  manager.setDatabaseForTest(std::move(db));
  manager.setOpenStateForTest(1, 2, false);
  host.setManager(&manager);

  runDbManageTask();  // tick 0: the timer's run at its start, before the open ends
  EXPECT_FALSE(zebtest::LogRecorder::instance().contains("ZEBDbManager::scanDeferredDamage", ""));
  runDbManageTask();  // tick 1
  runDbManageTask();
  const auto& logs = zebtest::LogRecorder::instance();
  // Checked once, in the checking helper (this process reads no page of it).
  EXPECT_EQ(logs.count("ZEBDbManager::scanDeferredDamage", "deep check of " + dir + ": damaged"), 1u)
      << logs.dump();
  EXPECT_EQ(logs.count("ZEBDbManager::scanDeferredDamage", "damage scan of"), 0u) << logs.dump();
  EXPECT_EQ(logs.count("KMdEnv::noteCorruption", "store damaged"), 1u) << logs.dump();
  EXPECT_TRUE(isMarkedDamaged(dir));
  host.setManager(nullptr);
}

}  // namespace
}  // namespace zebsdk
