// Concurrent first use of the cached location texts: every caller sees one
// value, and the folders behind it exist.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "env/zeb_env.h"

namespace zebsdk {
namespace {

// Starts eight threads that each ask for the five location texts, then compares every thread's
// answers with those of the first. Each thread writes only its own element of a vector sized
// beforehand, so the results need no lock, and they are read only after the joins. The folder
// checks come last and use the first thread's texts, which by then stand for all.
TEST(LocationsConcurrency, FirstCallersAllSeeOneValue) {
  constexpr int kThreads = 8;
  struct Seen {
    std::string defaultDir, priority, backup, tempBackup, previous;
  };
  std::vector<Seen> seen(kThreads);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&seen, i] {
      Seen& s = seen[i];
      s.defaultDir = ZEBEnv::getDefaultDbDir();
      s.backup = ZEBEnv::getBackupDbPath();
      s.priority = ZEBEnv::getPriorityDbPath();
      s.previous = ZEBEnv::getPreviousBackupFilePath();
      s.tempBackup = ZEBEnv::getTempBackupDbPath();
    });
  }
  for (std::thread& t : threads) t.join();
  for (const Seen& s : seen) {
    EXPECT_EQ(s.defaultDir, seen[0].defaultDir);
    EXPECT_EQ(s.priority, seen[0].priority);
    EXPECT_EQ(s.backup, seen[0].backup);
    EXPECT_EQ(s.tempBackup, seen[0].tempBackup);
    EXPECT_EQ(s.previous, seen[0].previous);
  }
  EXPECT_FALSE(seen[0].backup.empty());
  EXPECT_FALSE(seen[0].tempBackup.empty());
  EXPECT_TRUE(std::filesystem::is_directory(seen[0].backup));
  EXPECT_TRUE(std::filesystem::is_directory(seen[0].tempBackup));
  // The text names a file that need not exist, so only its parent folder is checked.
  EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::path(seen[0].previous).parent_path()));
}

}  // namespace
}  // namespace zebsdk
