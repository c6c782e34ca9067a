// zebutil::restoreDb: what is copied, what is refused, and that the target
// is never left half-written or deleted for nothing.
#include <gtest/gtest.h>

#include <zebsdk/client/change_wait.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

#include "recovery/recovery_rig.h"
#include "storage/kmd_db.h"
#include "storage/restore_db.h"
#include "support/child.h"
#include "support/isolation.h"
#include "util/zebutil.h"

namespace recoverytest {
namespace {

using zebtest::LogRecorder;

struct RestoreDbCase {
  const char* name;
  // Prepares from and to (both absolute folders, to not created) and
  // answers the arguments to pass.
  std::function<std::pair<std::string, std::string>(const std::string& from, const std::string& to)> setup;
  bool result;
  const char* targetValue;  // t/k in to afterwards
  bool logsCopyLine;
};

TEST(RestoreDbTest, CopiesOnlyAUsableSourceIntoAnotherFolder) {
  const RestoreDbCase cases[] = {
      {"into a missing folder: created, copied",
       [](const std::string& f, const std::string& t) {
         makeDb(f, {{"k", "from"}});
         return std::make_pair(f, t);
       },
       true, "from", true},
      {"over an existing database: replaced",
       [](const std::string& f, const std::string& t) {
         makeDb(f, {{"k", "from"}});
         makeDb(t, {{"k", "old"}});
         return std::make_pair(f, t);
       },
       true, "from", true},
      {"same text: refused silently, target kept",
       [](const std::string&, const std::string& t) {
         makeDb(t, {{"k", "old"}});
         return std::make_pair(t, t);
       },
       false, "old", false},
      {"same folder with a trailing separator: refused, target kept",
       [](const std::string&, const std::string& t) {
         makeDb(t, {{"k", "old"}});
         return std::make_pair(t + "/", t);
       },
       false, "old", false},
      {"same folder spelled with foreign separators: refused, target kept",
       [](const std::string&, const std::string& t) {
         makeDb(t, {{"k", "old"}});
         std::string other = t;
         for (char& c : other) c = c == '/' ? '\\' : c;
         return std::make_pair(other, t);
       },
       false, "old", false},
      {"empty source data file: refused silently, target kept",
       [](const std::string& f, const std::string& t) {
         EXPECT_TRUE(zebutil::ensureDir(f.c_str()));
         writeBytes(dataFile(f), "");
         makeDb(t, {{"k", "old"}});
         return std::make_pair(f, t);
       },
       false, "old", false},
      {"missing source folder: refused silently",
       [](const std::string& f, const std::string& t) { return std::make_pair(f + "/nothing", t); }, false,
       "<none>", false},
      {"a folder in place of the source data file: refused",
       [](const std::string& f, const std::string& t) {
         EXPECT_TRUE(zebutil::mkpath(dataFile(f).c_str()));
         makeDb(t, {{"k", "old"}});
         return std::make_pair(f, t);
       },
       false, "old", false},
  };
  for (const RestoreDbCase& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    LogRecorder::instance().clear();
    const std::string root = zebtest::makeTempDir("restore");
    auto [from, to] = c.setup(root + "/from", root + "/to");
    EXPECT_EQ(zebutil::restoreDb(from.c_str(), to.c_str()).isOk(), c.result);
    EXPECT_EQ(readDb(root + "/to", "k"), c.targetValue);
    EXPECT_EQ(LogRecorder::instance().contains("zebutil::restoreDb", "restore db, bCopy="), c.logsCopyLine)
        << logDump();
    if (c.result) {
#if !defined(_WIN32)  // Windows has no mode bits: the profile's ACL keeps it private
      EXPECT_EQ(modeOf(dataFile(to)), 0600);
#endif
      EXPECT_FALSE(exists(dataFile(to) + ".restore"));
      EXPECT_TRUE(LogRecorder::instance().contains("zebutil::restoreDb", "restore db, bCopy=1"));
    }
  }
}

TEST(RestoreDbTest, NullArgumentsAreRefused) {
  Rig rig;
  const std::string dir = zebtest::makeTempDir();
  EXPECT_FALSE(zebutil::restoreDb(nullptr, dir.c_str()));
  EXPECT_FALSE(zebutil::restoreDb(dir.c_str(), nullptr));
}

TEST(RestoreDbTest, TargetThatCannotBeCreatedIsLogged) {
  Rig rig;
  const std::string root = zebtest::makeTempDir();
  ASSERT_TRUE(makeDb(root + "/from", {{"k", "v"}}));
  writeBytes(root + "/file", "x");  // a file where the target's parent should be
  const std::string to = root + "/file/to";
  const zebsdk::StepResult restored = zebutil::restoreDb((root + "/from").c_str(), to.c_str());
  EXPECT_FALSE(restored);
  EXPECT_TRUE(LogRecorder::instance().contains("zebutil::restoreDb", "restore db, mkpath failed, path=" + to))
      << logDump();
  // Why, in the platform's words (on POSIX the parent that is a file, named
  // by the mkdir that met it), in the result and on a line of its own.
  EXPECT_FALSE(restored.reason().empty());
#if !defined(_WIN32)
  EXPECT_EQ(restored.reason(), "mkdir " + root + "/file: is not a folder");
#endif
  EXPECT_TRUE(LogRecorder::instance().contains("zebutil::restoreDb", "restore db, " + restored.reason()))
      << logDump();
}

// Waits on the commit signal of the database folder args[0], as a watcher
// in another process does; tells "waiting" once set up, then "signalled" or
// "timed out".
ZEBTEST_CHILD(awaitRestoreSignal) {
  zebsdk::client::ChangeWait wait(args.at(0));
  zebtest::tellParent(wait.pushed() ? "waiting" : "not pushed");
  const bool signalled = wait.wait(std::chrono::seconds(30)) == zebsdk::client::WaitEnd::Signalled;
  zebtest::tellParent(signalled ? "signalled" : "timed out");
  return 0;
}

// A restore commits nothing, yet replaces every value: it signals like a
// commit, so that watchers of other processes read again; a refused one
// does not.
TEST(RestoreDbTest, ARestoreWakesAWaiterInAnotherProcessAndARefusedOneDoesNot) {
  Rig rig;
  const std::string root = zebtest::makeTempDir("signal");
  const std::string from = root + "/from", to = root + "/to";
  ASSERT_TRUE(makeDb(from, {{"k", "from"}}));
  ASSERT_TRUE(makeDb(to, {{"k", "old"}}));
  zebsdk::KMdDb db;
  ASSERT_TRUE(db.openDb(to.c_str()));
  db.closeDb();  // restores run on a closed database

  // The commits so far made the notification file; gone, it shows whether
  // the restore itself wrote it (the waiter also sees the folder's entries
  // change).
  const std::string signal = to + ".notify";
  ASSERT_TRUE(exists(signal));
  ASSERT_EQ(std::remove(signal.c_str()), 0);
  zebsdk::client::ChangeWait here(to);
  ASSERT_TRUE(here.pushed());
  EXPECT_FALSE(db.restoreDb(to.c_str()));  // the folder onto itself: refused
  // A signal is written before the call returns: it would be queued by now.
  EXPECT_EQ(here.wait(std::chrono::milliseconds(0)), zebsdk::client::WaitEnd::TimedOut);
  EXPECT_FALSE(exists(signal));

  zebtest::ChildProcess waiter = zebtest::ChildProcess::start("awaitRestoreSignal", {to});
  ASSERT_EQ(waiter.readLine(), "waiting");
  ASSERT_TRUE(db.restoreDb(from.c_str()));
  EXPECT_TRUE(exists(signal));
  EXPECT_EQ(waiter.readLine(), "signalled");
  EXPECT_EQ(waiter.wait(), 0);
  EXPECT_EQ(readDb(to, "k"), "from");
}

}  // namespace
}  // namespace recoverytest
