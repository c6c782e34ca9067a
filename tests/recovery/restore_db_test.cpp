// zebutil::restoreDb: what is copied, what is refused, and that the target
// is never left half-written or deleted for nothing.
#include <gtest/gtest.h>

#include <functional>

#include "recovery/recovery_rig.h"
#include "storage/restore_db.h"
#include "support/isolation.h"
#include "util/zebutil.h"

namespace recoverytest {
namespace {

using zebtest::LogRecorder;

// One row of the table below. setup receives two paths under a new temporary root and may return
// different spellings of them, or the same folder twice, as the arguments under test.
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

// Each argument is null in turn while the other names an existing folder, so both positions are
// covered.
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

}  // namespace
}  // namespace recoverytest
