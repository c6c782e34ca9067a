// Backups taken from two threads while writers keep writing: they never
// interleave, and every copy opens and holds whole values.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "recovery/recovery_rig.h"
#include "recovery/zeb_mishap_mgr.h"
#include "storage/kmd_db.h"
#include "support/host_fakes.h"

namespace recoverytest {
namespace {

// A store holding k=v1, open, and a mishap manager that backs it up into
// the suite's root.
class BackupConcurrencyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(makeDb(l_.priority, {{"k", "v1"}}));
    ASSERT_TRUE(rig_.db()->openDb(l_.priority.c_str()));
    mgr_.updateBackupPath(rig_.db());
    ASSERT_EQ(mgr_.backupPath(), l_.suiteRoot);
  }

  Rig rig_;
  const Layout l_ = Layout::get();
  zebsdk::ZEBMishapMgr mgr_;
};

TEST_F(BackupConcurrencyTest, BackupsDuringWritesOpenCleanly) {
  std::atomic<bool> stop{false};
  std::vector<std::thread> writers;
  for (int w = 0; w < 3; ++w) {
    writers.emplace_back([&, w] {
      for (int i = 0; !stop.load(); ++i) {
        const std::string key = "w" + std::to_string(w) + "_" + std::to_string(i % 50);
        rig_.db()->setValue("t", key.c_str(), std::string(200, static_cast<char>('a' + w)).c_str(), true);
      }
    });
  }
  std::vector<std::thread> backups;
  for (int b = 0; b < 2; ++b) {
    backups.emplace_back([&] {
      for (int i = 0; i < 5; ++i) mgr_.takeBackup();
    });
  }
  for (auto& t : backups) t.join();
  stop = true;
  for (auto& t : writers) t.join();

  EXPECT_EQ(modeOf(dataFile(l_.suiteBak)), 0600);
  EXPECT_FALSE(exists(dataFile(l_.suiteBak) + ".new"));
  zebtest::Configs kvs;
  zebsdk::KMdDb copy;
  ASSERT_TRUE(copy.openDb(l_.suiteBak.c_str()));
  ASSERT_TRUE(copy.subDbKVs("t", &kvs));
  EXPECT_EQ(kvs.asMap().at("k"), "v1");
  for (const auto& [key, value] : kvs.asMap()) {
    if (key == "k") continue;
    EXPECT_EQ(value, std::string(200, static_cast<char>(key[1] - '0' + 'a'))) << key;
  }
  copy.closeDb();
}

// The host's settings callback (the backup time) runs with none of the
// backup's locks held: another backup of the host, started and awaited from
// inside it, gets through instead of waiting for the callback to return.
TEST_F(BackupConcurrencyTest, TheSettingsCallbackHoldsNoBackupLock) {
  std::atomic<int> calls{0};
  std::promise<void> secondEnded;
  std::thread second;
  std::future_status inside = std::future_status::deferred;
  zebtest::SettingsStore::instance().setWriteHook([&](const std::string& key) {
    if (key != "backuptime" || calls++ != 0) return;
    second = std::thread([&] {
      mgr_.takeBackup();
      secondEnded.set_value();
    });
    // Bounded only so that a backup held up by the first one's locks ends
    // the test instead of hanging it.
    inside = secondEnded.get_future().wait_for(std::chrono::seconds(60));
  });
  mgr_.takeBackup();
  if (second.joinable()) second.join();
  zebtest::SettingsStore::instance().setWriteHook(nullptr);
  EXPECT_EQ(inside, std::future_status::ready) << "the second backup waited for the first one's callback";
  EXPECT_EQ(calls.load(), 2);
  EXPECT_EQ(zebtest::LogRecorder::instance().count("ZEBBackup::dbBackup", "result=1"), 2u)
      << "the second backup was skipped";
}

}  // namespace
}  // namespace recoverytest
