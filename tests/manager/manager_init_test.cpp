// The opening sequence on a clean profile and on a priority folder that
// cannot be opened. Recovery paths are covered by the end-to-end tests.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "env/zeb_env.h"
#include "env/zeb_report_holder.h"
#include "manager/zeb_db_manager.h"
#include "manager/zeb_timer.h"
#include "storage/kdatabase.h"
#include "support/child.h"
#include "support/internal_support.h"
#include "support/isolation.h"
#include "util/zeb_process_mutex.h"

namespace zebsdk {
namespace {

namespace fs = std::filesystem;
using zebtest::LogRecorder;

// The log lines whose text begins with initDb carry this tag, so the contains() checks have to ask
// for it.
constexpr const char* kTag = "ZEBDbManager::initPriorityDb";

// Tells whether another process holds the process marker.
ZEBTEST_CHILD(probeMarker) {
  zebtest::tellParent(ZEBProcessMutex(kProcessMutexName, ZEBEnv::getProcessMarkerDir()).isExist() ? "held"
                                                                                                  : "free");
  return 0;
}

// Starts a new child for each question, so the answer tells the marker's state at that moment and
// from outside the process that may hold it.
std::string probeMarker() {
  auto child = zebtest::ChildProcess::start("probeMarker");
  std::string answer = child.readLine();
  child.wait();
  return answer;
}

// The manager is registered with the host for the length of one test. TearDown takes the pointer
// back before either object goes, so the host is not left pointing at a destroyed manager.
class ManagerInitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zebtest::resetHostFakes();
    // Switches the SDK's info lines on before anything is opened; the tests below search the log
    // for them.
    zebtest::SettingsStore::instance().set("zebsdklog", ConfigValue::makeInt32(1));
    host_ = std::make_unique<zebtest::HostEnvironment>();
    host_->setManager(&manager_);
  }
  void TearDown() override {
    // Runs after every test, so uninit has to cope with a manager that was already shut down and
    // with one whose initDb opened nothing.
    manager_.uninit();
    host_->setManager(nullptr);
  }
  std::string report(const char* key) { return host_->report()->dbValue(key); }

  std::unique_ptr<zebtest::HostEnvironment> host_;
  ZEBDbManager manager_;
};

TEST_F(ManagerInitTest, FirstRunOnACleanProfile) {
  // Read from a new report holder instead of being written down here: a clean first run must leave
  // this field at its initial value.
  const std::string initialResetDefault = ZEBReportHolder().dbValue("is_reset_default");
  manager_.initDb();
  const std::string priority = ZEBEnv::getPriorityDbPath();
  ASSERT_NE(manager_.database(), nullptr);
  EXPECT_EQ(manager_.dbName(0), priority);
  EXPECT_TRUE(manager_.database()->isValid());
  EXPECT_TRUE(fs::is_regular_file(priority + "/mdbx.dat"));

  EXPECT_EQ(report("once_error_type"), "0");
  EXPECT_EQ(report("final_error_type"), "0");
  EXPECT_EQ(report("is_write_db_ok"), "0");
  EXPECT_EQ(report("path_type"), "0");
  EXPECT_EQ(report("is_another_processrun"), "0");
  EXPECT_EQ(report("lockfile_mode"), "0");
  EXPECT_EQ(report("is_reset_default"), initialResetDefault);

  EXPECT_TRUE(LogRecorder::instance().contains(kTag, "initDb start, usedDbName=" + priority));
  EXPECT_TRUE(LogRecorder::instance().contains(
      kTag, "initDb end, bOpen=1, dbName=" + priority + ", onceErrorType=0, finalErrorType=0"))
      << LogRecorder::instance().dump();
  EXPECT_GT(manager_.openStartMs(), 0);
  // Equality is allowed because an open can finish within the same millisecond.
  EXPECT_GE(manager_.openEndMs(), manager_.openStartMs());
  EXPECT_FALSE(manager_.isOpening());
  ASSERT_NE(manager_.timer(), nullptr);
  EXPECT_TRUE(manager_.timer()->isRunning());

  // The stamp of the test write is there for every process to see.
  zebtest::Buffer stamp;
  EXPECT_TRUE(
      manager_.read("maintable", "tessarooffice/plugins/zebhubsdk/mdbx_open_timestamp", stamp.get(), 0));
  EXPECT_FALSE(stamp.str().empty());

  // The marker is held while the database is open, and released by uninit
  // (after the close); the one-minute timer stops at once.
  EXPECT_EQ(probeMarker(), "held");
  // Stops and closes but keeps the objects: timer() and database() are still dereferenced below.
  manager_.uninit();
  EXPECT_FALSE(manager_.timer()->isRunning());
  EXPECT_FALSE(manager_.database()->isValid());
  EXPECT_EQ(probeMarker(), "free");
  manager_.uninit();  // again: nothing changes
}

TEST_F(ManagerInitTest, AnUnopenableFolderReleasesTheMarker) {
  const std::string initialPathType = ZEBReportHolder().dbValue("path_type");
  const std::string priority = ZEBEnv::getPriorityDbPath();
  fs::create_directories(priority);
  // 65536 bytes of 'x' under the engine's own file name: the file exists but has no valid database
  // header, so both the open and the reopen fail.
  std::ofstream(priority + "/mdbx.dat") << std::string(64 * 1024, 'x');  // not a database

  manager_.initDb();
  ASSERT_NE(manager_.database(), nullptr);
  // The database object stays after a failed open, only not valid. Callers cannot take a non-null
  // database() for an open one, and the write at the end is refused.
  EXPECT_FALSE(manager_.database()->isValid());
  EXPECT_TRUE(
      LogRecorder::instance().contains(kTag, "open or trywritedb db failed, try reopen db: " + priority));
  EXPECT_TRUE(LogRecorder::instance().contains(kTag, "initDb end, bOpen=0, dbName=" + priority))
      << LogRecorder::instance().dump();
  EXPECT_EQ(report("path_type"), initialPathType);
  // The exact code is not fixed here: it must be other than 0 and the same in both fields.
  EXPECT_NE(report("once_error_type"), "0");
  EXPECT_EQ(report("final_error_type"), report("once_error_type"));
  EXPECT_EQ(report("is_another_processrun"), "0");
  // A marker left held after a failed open would tell other processes that a database is in use
  // when none is.
  EXPECT_EQ(probeMarker(), "free");
  EXPECT_FALSE(manager_.write("t", "k", "v", true, 0));
}

TEST_F(ManagerInitTest, NothingHappensWithoutAUsablePathOrEnvironment) {
  // A stored path type whose folder is unavailable: the temporary backup
  // root is someone else's link.
  const std::string target = zebtest::makeTempDir("elsewhere");
  // Must be in place before initDb, so that the folder name is already taken by the link when the
  // path is worked out.
  fs::create_directory_symlink(target, std::string(std::getenv("TMPDIR")) + "/zebsdkbak");
  zebtest::SettingsStore::instance().set("db_path_type", ConfigValue::makeInt32(TempBackupDb));
  manager_.initDb();
  // The mishap manager is created before the path is settled, so it exists although the sequence
  // stops ahead of the "initDb start" line, with no database and no timer.
  EXPECT_NE(manager_.mishapMgr(), nullptr);
  EXPECT_EQ(manager_.database(), nullptr);
  EXPECT_EQ(manager_.timer(), nullptr);
  EXPECT_FALSE(LogRecorder::instance().contains(kTag, "initDb start"));
  // Nothing may be created through the link, so its target stays empty.
  EXPECT_TRUE(fs::is_empty(target));
  EXPECT_FALSE(manager_.checkDbWritable());
}

}  // namespace
}  // namespace zebsdk
