// The opening sequence seen by hosts in real processes: which folder a run
// opens, what it logs, what it leaves on disk and in the settings, and how
// other suite processes change its choices.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "e2e/e2e_host.h"

namespace zebtest {
namespace e2e {
namespace {

constexpr const char* kInitTag = "ZEBDbManager::initPriorityDb";

int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string endLine(int opened, const std::string& db) {
  return "initDb end, bOpen=" + std::to_string(opened) + ", dbName=" + db +
         ", onceErrorType=0, finalErrorType=0";
}

TEST(E2eOpenSequence, CleanFirstRunCreatesThePriorityDatabaseAndBacksUpAtShutdown) {
  ASSERT_FALSE(exists(priorityDir()));
  Host host = Host::start("tessaro");
  EXPECT_EQ(host.dbName(), priorityDir());
  const std::string log = host.logDump();
  EXPECT_TRUE(host.logged(kInitTag, "initDb start, usedDbName=" + priorityDir())) << log;
  // Nothing to restore on a clean profile; the priority folder is in use, so
  // no return to it is tried.
  EXPECT_TRUE(host.logged(kInitTag, " is not find, try restore db file")) << log;
  EXPECT_FALSE(host.logged("ZEBMishapMgr::restoreDbFile", "resetDbFile success")) << log;
  EXPECT_FALSE(host.logged(kInitTag, "reset to default Db Path")) << log;
  EXPECT_FALSE(host.logged(kInitTag, "open or trywritedb db failed")) << log;
  EXPECT_TRUE(host.logged("ZEBEnv::setUsedDbPathType", "dbPath=" + priorityDir() + ", dbType=0")) << log;
  EXPECT_TRUE(host.logged("ZEBMishapMgr::updateBackupPath", "backup path=" + suiteBackupRoot())) << log;
  EXPECT_TRUE(host.logged(kInitTag, endLine(1, priorityDir()))) << log;
  EXPECT_EQ(host.setting("db_path_type"), "0");
  EXPECT_TRUE(isRegularFile(dataFile(priorityDir())));

  // The test write left its stamp, readable like any value.
  auto stamp = host.get(kStampSubDb, kStampKey);
  ASSERT_TRUE(stamp.has_value());
  const int64_t written = std::atoll(stamp->c_str());
  EXPECT_GT(written, nowMs() - 10 * 60 * 1000);
  EXPECT_LE(written, nowMs());

  ASSERT_TRUE(host.set("prefs", "colour", "teal"));
  EXPECT_EQ(host.setting("backuptime"), std::nullopt);
  EXPECT_FALSE(exists(dataFile(suiteBakDir())));
  EXPECT_EQ(host.quit(), 0);
  // No backup during the run and one due: shutdown takes it, leaving
  // nothing of its making beside it.
  EXPECT_TRUE(isRegularFile(dataFile(suiteBakDir())));
  std::vector<std::string> entries;
  for (const auto& e : std::filesystem::directory_iterator(suiteBakDir()))
    entries.push_back(e.path().filename().string());
  EXPECT_EQ(entries, std::vector<std::string>{"mdbx.dat"});

  Host again = Host::start("tessaro");
  EXPECT_EQ(again.get("prefs", "colour"), "teal");
  EXPECT_FALSE(again.logged(kInitTag, "is not find")) << again.logDump();
  EXPECT_EQ(again.quit(), 0);
}

// The stored path type says the last run used the suite backup folder.
TEST(E2eOpenSequence, StoredBackupTypeReturnsToThePriorityFolderWhenAlone) {
  seedWithBackup({{"k1", "v1"}, {"k2", "v2"}}, {"late", "x"}, "prefs");
  // The priority folder lost its database since.
  removeTree(priorityDir());

  Host host = Host::start("tessarooffice", {"db_path_type=1"});
  const std::string log = host.logDump();
  EXPECT_TRUE(host.logged(kInitTag, "initDb start, usedDbName=" + suiteBakDir())) << log;
  EXPECT_FALSE(host.logged(kInitTag, "another process running")) << log;
  EXPECT_TRUE(host.logged(kInitTag, "reset to default Db Path, priorityDbPath: " + priorityDir())) << log;
  EXPECT_TRUE(host.logged(kInitTag, endLine(1, priorityDir()))) << log;
  EXPECT_EQ(host.dbName(), priorityDir());
  EXPECT_EQ(host.setting("db_path_type"), "0");
  EXPECT_EQ(host.get("prefs", "k1"), "v1");
  EXPECT_EQ(host.get("prefs", "k2"), "v2");
  EXPECT_EQ(host.get("prefs", "late"), std::nullopt);
  EXPECT_EQ(host.quit(), 0);
  // The backup the run came back from is still there.
  EXPECT_TRUE(isRegularFile(dataFile(suiteBakDir())));
}

ZEBTEST_CHILD(holdHandler) {
  enableProgressLog();
  IConfigHandler* handler = createZEBHandlerCallback();
  HostArgs hostArgs;
  hostArgs.setAllCallbacks();
  handler->init(&hostArgs);
  tellParent(handler->getDbName(0) ? "ready" : "no database");
  hearParent();
  deleteZEBHandlerCallback();
  return 0;
}

// The stored type names the backup folder, but no backup exists anywhere:
// the return to the priority folder has nothing to bring, and must not cost
// the priority folder the database it holds.
TEST(E2eOpenSequence, StoredBackupTypeWithoutBackupsKeepsThePriorityDatabase) {
  {
    Host first = Host::start("tessaro");
    ASSERT_TRUE(first.set("prefs", "k1", "v1"));
    first.kill();  // no shutdown backup
  }
  removeTree(suiteBackupRoot());
  ASSERT_TRUE(isRegularFile(dataFile(priorityDir())));

  Host host = Host::start("tessaro", {"db_path_type=1"});
  const std::string log = host.logDump();
  EXPECT_TRUE(host.logged(kInitTag, "reset to default Db Path failed, usedDbName: " + suiteBakDir())) << log;
  EXPECT_TRUE(host.logged(kInitTag, endLine(1, priorityDir()))) << log;
  EXPECT_EQ(host.get("prefs", "k1"), "v1") << log;
  EXPECT_EQ(host.setting("db_path_type"), "0");
  EXPECT_EQ(host.quit(), 0);
}

// A suite program killed in the middle of its run leaves a database that the
// next run opens as it is, and no marker that counts it as still running.
TEST(E2eOpenSequence, KilledSuiteProcessLeavesAnOpenableDatabase) {
  seedWithBackup({{"k1", "v1"}}, {"late", "x"}, "prefs");
  Host victim = Host::start("tessaro");
  ASSERT_TRUE(victim.set("prefs", "k2", "v2"));
  ASSERT_TRUE(victim.queue("prefs", "queued", "lost with the process"));
  victim.kill();

  Host host = Host::start("tessarooffice", {"db_path_type=1"});
  const std::string log = host.logDump();
  EXPECT_FALSE(host.logged(kInitTag, "another process running")) << log;
  EXPECT_FALSE(host.logged(kInitTag, "open or trywritedb db failed")) << log;
  EXPECT_EQ(host.quit(), 0);

  Host next = Host::start("tessaro");
  EXPECT_FALSE(next.logged(kInitTag, "open or trywritedb db failed")) << next.logDump();
  EXPECT_EQ(next.get("prefs", "k1"), "v1");
  EXPECT_EQ(next.quit(), 0);
}

// Buffered writes meet the final flush while another process is inside its
// write transaction: the flush waits for it instead of dropping them.
TEST(E2eOpenSequence, BufferedWritesSurviveShutdownNextToABusyWriter) {
  Host writer = Host::start("tessaro");
  Host host = Host::start("tessarooffice");
  ASSERT_TRUE(host.queue("prefs", "queued", "q"));
  ASSERT_TRUE(writer.holdTxn("prefs", "held", "h"));
  host.beginQuit();
  // Nothing outside the process shows that its flush has begun; give it a
  // moment well inside its wait, so that it meets the held transaction.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  writer.releaseTxn();
  EXPECT_EQ(host.finishQuit(), 0);
  EXPECT_EQ(writer.get("prefs", "queued"), "q");
  EXPECT_EQ(writer.get("prefs", "held"), "h");
  EXPECT_EQ(writer.quit(), 0);
}

TEST(E2eOpenSequence, StoredBackupTypeIsKeptWhileAnotherSuiteProcessRuns) {
  seedWithBackup({{"k1", "v1"}}, {"late", "x"}, "prefs");
  ChildProcess other = ChildProcess::start("holdHandler", {}, exeCopyNamed("tessaro"));
  ASSERT_EQ(other.readLine(), "ready");
  const std::string priorityBefore = readBytes(dataFile(priorityDir()));

  Host host = Host::start("tessarocloudsvr", {"db_path_type=1"});
  const std::string log = host.logDump();
  EXPECT_TRUE(
      host.logged(kInitTag, "another process running, not use default Db, usedDbName: " + suiteBakDir()))
      << log;
  EXPECT_FALSE(host.logged(kInitTag, "reset to default Db Path")) << log;
  EXPECT_TRUE(host.logged(kInitTag, endLine(1, suiteBakDir()))) << log;
  EXPECT_EQ(host.dbName(), suiteBakDir());
  EXPECT_EQ(host.setting("db_path_type"), "1");
  EXPECT_EQ(host.get("prefs", "k1"), "v1");
  EXPECT_EQ(host.quit(), 0);
  // The other process's database was left alone.
  EXPECT_FALSE(priorityBefore.empty());
  EXPECT_TRUE(isRegularFile(dataFile(priorityDir())));

  other.writeLine("stop");
  EXPECT_EQ(other.wait(), 0);
}

// Another process inside its write transaction makes the test write wait,
// not fail: the database is busy, not broken, and must not be rebuilt.
TEST(E2eOpenSequence, WriterHeldByAnotherProcessIsNoReasonForRecovery) {
  Host writer = Host::start("tessaro");
  ASSERT_TRUE(writer.set("prefs", "kept", "yes"));
  // An old stamp, so that the next process must write its own.
  ASSERT_TRUE(writer.set(kStampSubDb, kStampKey, "0"));
  ASSERT_TRUE(writer.holdTxn("prefs", "pending", "p"));

  Host host = Host::start("tessarooffice");
  const std::string log = host.logDump();
  EXPECT_TRUE(host.logged(kInitTag, endLine(1, priorityDir()))) << log;
  EXPECT_FALSE(host.logged("ZEBDbManager::tryWriteData", "tryWriteDb fail")) << log;
  EXPECT_FALSE(host.logged(kInitTag, "open or trywritedb db failed")) << log;
  EXPECT_FALSE(host.logged("ZEBRestore::performRestore", "start to restore")) << log;
  EXPECT_FALSE(exists(keptAside(priorityDir())));
  EXPECT_EQ(host.get("prefs", "kept"), "yes");
  // While the writer holds its transaction a write fails at once.
  EXPECT_FALSE(host.set("prefs", "mine", "m"));

  writer.releaseTxn();
  EXPECT_EQ(host.get("prefs", "pending"), "p");
  EXPECT_TRUE(host.set("prefs", "mine", "m"));
  EXPECT_EQ(writer.get("prefs", "mine"), "m");
  EXPECT_EQ(host.quit(), 0);
  EXPECT_EQ(writer.quit(), 0);
}

TEST(E2eOpenSequence, NonSuiteHostNeitherRecoversNorBlocksTheSuitesRecovery) {
  seedWithBackup({{"k1", "v1"}}, {"late", "x"}, "prefs");
  const std::string garbage(64 * 1024, '\x5a');
  writeBytes(dataFile(priorityDir()), garbage);
  const std::string backupBefore = readBytes(dataFile(suiteBakDir()));

  Host notepad = Host::start("notepad");
  std::string log = notepad.logDump();
  EXPECT_TRUE(notepad.logged(kInitTag, "open or trywritedb db failed")) << log;
  EXPECT_TRUE(notepad.logged(kInitTag, "initDb end, bOpen=0")) << log;
  EXPECT_FALSE(notepad.logged("ZEBRestore::performRestore", "start to restore")) << log;
  EXPECT_FALSE(notepad.logged("ZEBRestore::switchDb", "start to switch db")) << log;
  EXPECT_FALSE(notepad.set("prefs", "k2", "v2"));
  EXPECT_EQ(notepad.get("prefs", "k1"), std::nullopt);
  EXPECT_EQ(readBytes(dataFile(priorityDir())), garbage);
  EXPECT_EQ(readBytes(dataFile(suiteBakDir())), backupBefore);
  EXPECT_FALSE(exists(keptAside(priorityDir())));

  // The failed open released the process marker: a suite program that
  // starts now recovers as if it were alone.
  Host suite = Host::start("tessaro");
  log = suite.logDump();
  EXPECT_TRUE(suite.logged("ZEBMishapMgr::retryOpenDb", "performRestore success")) << log;
  EXPECT_EQ(suite.get("prefs", "k1"), "v1");
  EXPECT_EQ(suite.quit(), 0);
  EXPECT_EQ(notepad.quit(), 0);
}

TEST(E2eOpenSequence, NonSuiteHostBacksUpOnlyWhenAsked) {
  {
    Host notepad = Host::start("notepad");
    ASSERT_TRUE(notepad.set("prefs", "k", "v"));
    EXPECT_EQ(notepad.quit(), 0);
  }
  EXPECT_FALSE(exists(dataFile(suiteBakDir())));
  EXPECT_FALSE(exists(dataFile(tempBakDir())));
  EXPECT_FALSE(exists(dataFile(suitePrevDir())));

  // backupNow is the host's own request and serves any program.
  Host notepad = Host::start("notepad");
  notepad.backupNow();
  EXPECT_TRUE(isRegularFile(dataFile(suiteBakDir()))) << notepad.logDump();
  EXPECT_TRUE(notepad.setting("backuptime").has_value());
  EXPECT_EQ(notepad.quit(), 0);
}

}  // namespace
}  // namespace e2e
}  // namespace zebtest
