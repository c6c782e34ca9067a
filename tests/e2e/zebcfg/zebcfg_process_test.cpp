// zebcfg under the names of suite programs and under another name: the SDK
// sorts its host by the executable's name, and the backups of each kind go
// where the folder layout puts them.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "zebcfg_runner.h"

namespace zebcfgtest {
namespace {

bool isFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
}

TEST(ZebcfgProcessNames, EachKindWorksAndBacksUpWhereTheLayoutSays) {
  struct Case {
    const char* name;
    const char* kind;  // in the info output
    bool cloud;        // backups in the temporary folder, time under "tempbackuptime"
  };
  const Case cases[] = {
      {"zebtool", "not a suite program", false},
      {"tessaro", "a suite document application", false},
      {"tessarocloudsvr", "a suite cloud program", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Profile p = Profile::fresh(c.name);
    const std::string exe = zebcfgCopyNamed(c.name);
    ASSERT_EQ(run(p, {"set", "app", "k", c.name}, exe).status, 0);
    EXPECT_EQ(run(p, {"get", "app", "k"}, exe).out, std::string(c.name) + "\n");

    const Result info = run(p, {"info"}, exe);
    ASSERT_EQ(info.status, 0) << describe(info);
    EXPECT_TRUE(contains(info.out, std::string(c.name) + ": " + c.kind)) << info.out;

    const std::string expected = c.cloud ? p.tempDir() + "/zebsdkbak/bak/mdbx.dat"
                                         : p.configHome() + "/halvorn/studio9/zebsdkbak/bak/mdbx.dat";
    const Result backup = run(p, {"backup"}, exe);
    ASSERT_EQ(backup.status, 0) << describe(backup);
    EXPECT_TRUE(contains(backup.out, "backup written to " + expected + "\n")) << backup.out;
    EXPECT_TRUE(contains(info.out, "backups go to:     " + expected)) << info.out;
    EXPECT_TRUE(isFile(expected));

    const nlohmann::json settings = nlohmann::json::parse(readBytes(p.settingsFile()), nullptr, false);
    const char* timeKey = c.cloud ? "tempbackuptime" : "backuptime";
    ASSERT_TRUE(settings.contains(timeKey)) << settings.dump();
    EXPECT_TRUE(settings[timeKey].contains("int64")) << settings.dump();
    EXPECT_FALSE(settings.contains(c.cloud ? "backuptime" : "tempbackuptime")) << settings.dump();

    // A second backup of a non-cloud run first keeps the earlier copy in bak~.
    const Result again = run(p, {"backup"}, exe);
    ASSERT_EQ(again.status, 0) << describe(again);
    EXPECT_EQ(contains(again.out, "previous copy was moved to"), !c.cloud) << again.out;
  }
}

// An empty data file: under a name of its own zebcfg refuses it before the
// SDK sees it; under a suite program's name the SDK's recovery decides, as
// it does for that program (here: the backup comes back).
TEST(ZebcfgProcessNames, AnEmptyDataFileIsLeftToTheSdkUnderASuiteName) {
  const Profile p = Profile::fresh("tessaro");
  const std::string exe = zebcfgCopyNamed("tessaro");
  ASSERT_EQ(run(p, {"set", "app", "k", "kept"}, exe).status, 0);
  ASSERT_EQ(run(p, {"backup"}, exe).status, 0);
  const std::string data = p.priorityDbDir() + "/mdbx.dat";
  ASSERT_EQ(::truncate(data.c_str(), 0), 0);

  Result r = run(p, {"get", "app", "k"});
  EXPECT_EQ(r.status, 3) << describe(r);
  EXPECT_TRUE(contains(r.err, "is empty (damaged); zebcfg restore puts the newest good backup")) << r.err;
  r = run(p, {"get", "app", "k"}, exe);
  EXPECT_EQ(r.status, 0) << describe(r);
  EXPECT_EQ(r.out, "kept\n");
}

// With no backup to restore, the refusal says how to start an empty store,
// and that advice works.
TEST(ZebcfgProcessNames, AnEmptyDataFileWithoutBackupSaysHowToStartOver) {
  const Profile p = Profile::fresh();
  ASSERT_EQ(run(p, {"set", "app", "k", "v"}).status, 0);
  const std::string data = p.priorityDbDir() + "/mdbx.dat";
  ASSERT_EQ(::truncate(data.c_str(), 0), 0);
  for (const std::vector<std::string>& args : {std::vector<std::string>{"get", "app", "k"}, {"info"}}) {
    const Result r = run(p, args);
    EXPECT_EQ(r.status, 3) << args[0] << "\n" << describe(r);
    EXPECT_TRUE(contains(
        r.err, "there is no backup of it; to start an empty store, remove the empty file (rm " + data + ")"))
        << r.err;
  }
  Result r = run(p, {"restore"});
  EXPECT_EQ(r.status, 1) << describe(r);
  EXPECT_TRUE(contains(r.err, "there is no backup of this user's store")) << r.err;
  ASSERT_EQ(::unlink(data.c_str()), 0);
  r = run(p, {"set", "app", "k", "fresh"});
  EXPECT_EQ(r.status, 0) << describe(r);
  EXPECT_EQ(run(p, {"get", "app", "k"}).out, "fresh\n");
}

TEST(ZebcfgProcessNames, InfoNamesFolderEngineAndFirstError) {
  const Profile p = Profile::fresh();
  const Result r = run(p, {"info"});
  ASSERT_EQ(r.status, 0) << describe(r);
  EXPECT_TRUE(contains(r.out, "database folder:   " + p.priorityDbDir() + "\n")) << r.out;
  EXPECT_TRUE(contains(r.out, "path type:         0 (priority database folder)")) << r.out;
  EXPECT_TRUE(contains(r.out, "engine:            libmdbx 0.")) << r.out;
  EXPECT_TRUE(contains(r.out, "first storage error of this thread: ")) << r.out;
}

}  // namespace
}  // namespace zebcfgtest
