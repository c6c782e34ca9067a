// Backups taken from two threads while writers keep writing: they never
// interleave, and every copy opens and holds whole values.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "recovery/recovery_rig.h"
#include "recovery/zeb_mishap_mgr.h"
#include "storage/kmd_db.h"

namespace recoverytest {
namespace {

TEST(BackupConcurrencyTest, BackupsDuringWritesOpenCleanly) {
  Rig rig;
  const Layout l = Layout::get();
  ASSERT_TRUE(makeDb(l.priority, {{"k", "v1"}}));
  ASSERT_TRUE(rig.db()->openDb(l.priority.c_str()));
  zebsdk::ZEBMishapMgr mgr;
  mgr.updateBackupPath(rig.db());
  ASSERT_EQ(mgr.backupPath(), l.suiteRoot);

  std::atomic<bool> stop{false};
  std::vector<std::thread> writers;
  for (int w = 0; w < 3; ++w) {
    writers.emplace_back([&, w] {
      for (int i = 0; !stop.load(); ++i) {
        // Each writer cycles through 50 keys of its own, w0_0 to w2_49 over the three, and stores
        // 200 copies of its own letter, so the right value follows from the key alone.
        const std::string key = "w" + std::to_string(w) + "_" + std::to_string(i % 50);
        rig.db()->setValue("t", key.c_str(), std::string(200, static_cast<char>('a' + w)).c_str(), true);
      }
    });
  }
  std::vector<std::thread> backups;
  for (int b = 0; b < 2; ++b) {
    backups.emplace_back([&] {
      for (int i = 0; i < 5; ++i) mgr.takeBackup();
    });
  }
  // The backups are joined before stop is set, so the writers keep going until all ten takeBackup
  // calls have returned.
  for (auto& t : backups) t.join();
  stop = true;
  for (auto& t : writers) t.join();

  EXPECT_EQ(modeOf(dataFile(l.suiteBak)), 0600);
  EXPECT_FALSE(exists(dataFile(l.suiteBak) + ".new"));
  zebtest::Configs kvs;
  zebsdk::KMdDb copy;
  ASSERT_TRUE(copy.openDb(l.suiteBak.c_str()));
  ASSERT_TRUE(copy.subDbKVs("t", &kvs));
  EXPECT_EQ(kvs.asMap().at("k"), "v1");
  for (const auto& [key, value] : kvs.asMap()) {
    if (key == "k") continue;
    // The digit after the w tells the writer: for w2_7, '2' - '0' + 'a' is 'c', so the value must
    // be 200 times c, and a torn or mixed value would differ.
    EXPECT_EQ(value, std::string(200, static_cast<char>(key[1] - '0' + 'a'))) << key;
  }
  copy.closeDb();
}

}  // namespace
}  // namespace recoverytest
