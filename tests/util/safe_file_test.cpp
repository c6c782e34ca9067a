// The safe-file helper against names planted by someone who can write into
// the folder: a link at the name (to a file of the victim's that must stay
// untouched), another user's file, a folder. Every way the SDK creates a
// file is one row.
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "file_helpers.h"
#include "storage/engine_files.h"
#include "support/isolation.h"
#include "util/safe_file.h"
#include "util/zebutil.h"

namespace {

// The messages expected at the end of the engine folder test spell this number out, so they must
// change with it.
constexpr uid_t kOtherUid = 65534;

// The order is part of the table below: each value is the index into okWith. A new kind needs a
// fifth index there, a place in the test's loop and a case in its switch.
enum class Plant { Nothing, LinkToVictim, OtherUsersFile, Folder, OwnFile };

struct Outcome {
  bool ok;
  std::string why;
};

// One row of the table. The name does more than label the row: it becomes part of the test's name,
// and the test body compares it with "CopyFile" and "OpenOwn" to relax certain checks.
struct Operation {
  const char* name;
  std::function<Outcome(const std::string& path)> run;
  // Whether each plant lets the operation succeed.
  bool okWith[5];
};

// GoogleTest finds this by its name and signature and prints the row's name instead of the raw
// bytes of the struct.
void PrintTo(const Operation& op, std::ostream* os) {
  *os << op.name;
}

const Operation kOperations[] = {
    {"CreateNew",
     [](const std::string& path) {
       zebutil::SafeFile f = zebutil::SafeFile::createNew(path.c_str());
       // The chain stops at the first step that fails, so error() is read with no later step run
       // in between.
       const bool ok = f.valid() && f.write("new", 3) && f.sync() && f.close();
       return Outcome{ok, f.error()};
     },
     {true, false, false, false, false}},
    {"OpenOwn",
     [](const std::string& path) {
       // Nothing is written here, so the test leaves this row out of its checks on the finished
       // file.
       zebutil::SafeFile f = zebutil::SafeFile::openOwn(path.c_str());
       return Outcome{f.valid(), f.error()};
     },
     {true, false, false, false, true}},
    {"WriteFileSafely",
     [](const std::string& path) {
       std::string why;
       const bool ok = zebutil::writeFileSafely(path.c_str(), "new", &why);
       return Outcome{ok, why};
     },
     // A link is replaced itself (its target untouched).
     {true, true, false, false, true}},
    {"CopyFile",
     [](const std::string& path) {
       // The source lives in a folder of its own, away from the name under test.
       const std::string from = zebtest::makeTempDir("from") + "/source";
       zebtest::writeFile(from, "new");
       // No reason is passed on from this call, so the test does not ask for one.
       return Outcome{zebutil::copyFile(from.c_str(), path.c_str()), ""};
     },
     {true, true, false, false, true}},
};

class SafeFileTest : public ::testing::TestWithParam<Operation> {};

// Runs one operation against every plant, with a new folder and victim each time so that no round
// sees what another left behind.
TEST_P(SafeFileTest, NeverFollowsALinkNorTakesAnotherUsersFile) {
  const Operation& op = GetParam();
  for (Plant plant :
       {Plant::Nothing, Plant::LinkToVictim, Plant::OtherUsersFile, Plant::Folder, Plant::OwnFile}) {
    SCOPED_TRACE(static_cast<int>(plant));
    if (plant == Plant::OtherUsersFile && geteuid() != 0) continue;  // giving a file away needs root
    const std::string dir = zebtest::makeTempDir("safe");
    const std::string victim = dir + "/victim";
    zebtest::writeFile(victim, "victim's");
    const std::string path = dir + "/name";
    switch (plant) {
      case Plant::Nothing:
        break;
      case Plant::LinkToVictim:
        ASSERT_EQ(symlink(victim.c_str(), path.c_str()), 0);
        break;
      case Plant::OtherUsersFile:
        zebtest::writeFile(path, "theirs");
        ASSERT_EQ(chown(path.c_str(), kOtherUid, kOtherUid), 0);
        break;
      case Plant::Folder:
        ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
        break;
      case Plant::OwnFile:
        zebtest::writeFile(path, "mine");
        break;
    }
    const Outcome out = op.run(path);
    // For example, CreateNew with OwnFile reads okWith[4], which is false: even the user's own
    // file stops it.
    EXPECT_EQ(out.ok, op.okWith[static_cast<int>(plant)]) << out.why;
    EXPECT_EQ(zebtest::readFile(victim), "victim's") << "written through a link";
    if (!out.ok && plant != Plant::Nothing) {
      // A refusal must give a reason, except for CopyFile, and a reason that is given must name
      // the path.
      EXPECT_FALSE(out.why.empty() && std::string(op.name) != "CopyFile");
      if (!out.why.empty()) {
        EXPECT_NE(out.why.find(path), std::string::npos) << out.why;
      }
    }
    struct stat st;
    // Another user's file must keep its owner and its bytes, whatever the operation answered.
    if (plant == Plant::OtherUsersFile) {
      ASSERT_EQ(lstat(path.c_str(), &st), 0);
      EXPECT_EQ(st.st_uid, kOtherUid);
      EXPECT_EQ(zebtest::readFile(path), "theirs");
    }
    if (out.ok && std::string(op.name) != "OpenOwn") {
      // lstat does not follow links, so S_ISREG proves that a planted link is gone.
      // WriteFileSafely on LinkToVictim must leave a regular 0600 file holding "new" at the name,
      // while the victim keeps its text.
      ASSERT_EQ(lstat(path.c_str(), &st), 0);
      EXPECT_TRUE(S_ISREG(st.st_mode));
      EXPECT_EQ(st.st_uid, geteuid());
      EXPECT_EQ(st.st_mode & 0777, 0600u);
      EXPECT_EQ(zebtest::readFile(path), "new");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Operations, SafeFileTest, ::testing::ValuesIn(kOperations),
                         [](const ::testing::TestParamInfo<Operation>& row) {
                           // GoogleTest accepts only letters, digits and underscores here, and the
                           // names must differ from row to row.
                           return std::string(row.param.name);
                         });

// The engine's folder: refused when another user owns it or has planted a
// link at one of the engine's names; a folder open to others is closed.
TEST(TrustEngineFolderTest, RefusesWhatTheEngineWouldFollow) {
  const std::string dir = zebtest::makeTempDir("store");
  const std::string victim = zebtest::makeTempDir("victim") + "/file";
  zebtest::writeFile(victim, "victim's");
  std::string why;
  // Neither engine file exists yet, so missing names are no ground for refusal.
  EXPECT_TRUE(
      zebutil::trustEngineFolder(dir.c_str(), {zebsdk::kEngineDataFile, zebsdk::kEngineLockFile}, &why))
      << why;

  ASSERT_EQ(chmod(dir.c_str(), 0777), 0);
  EXPECT_TRUE(
      zebutil::trustEngineFolder(dir.c_str(), {zebsdk::kEngineDataFile, zebsdk::kEngineLockFile}, &why))
      << why;
  // The call changes the folder as well as judging it: 0777 loses the write bits of group and
  // others and becomes 0755.
  EXPECT_EQ(zebtest::modeOf(dir), 0755);

  for (const char* name : {"/mdbx.dat", "/mdbx.lck"}) {
    ASSERT_EQ(symlink(victim.c_str(), (dir + name).c_str()), 0);
    EXPECT_FALSE(
        zebutil::trustEngineFolder(dir.c_str(), {zebsdk::kEngineDataFile, zebsdk::kEngineLockFile}, &why));
    EXPECT_EQ(why, dir + name + " is a symbolic link");
    // The link has to go before the next round, which expects the reason to name the second file.
    ASSERT_EQ(unlink((dir + name).c_str()), 0);
  }
  // The remaining steps give files away, which takes root.
  if (geteuid() != 0) return;
  zebtest::writeFile(dir + "/mdbx.lck", "");
  ASSERT_EQ(chown((dir + "/mdbx.lck").c_str(), kOtherUid, kOtherUid), 0);
  EXPECT_FALSE(
      zebutil::trustEngineFolder(dir.c_str(), {zebsdk::kEngineDataFile, zebsdk::kEngineLockFile}, &why));
  EXPECT_EQ(why, dir + "/mdbx.lck is owned by user 65534");
  // With the foreign lock file gone, the folder's own owner is the only ground left for the last
  // refusal.
  ASSERT_EQ(unlink((dir + "/mdbx.lck").c_str()), 0);
  ASSERT_EQ(chown(dir.c_str(), kOtherUid, kOtherUid), 0);
  EXPECT_FALSE(
      zebutil::trustEngineFolder(dir.c_str(), {zebsdk::kEngineDataFile, zebsdk::kEngineLockFile}, &why));
  EXPECT_EQ(why, dir + " is owned by user 65534");
}

}  // namespace
