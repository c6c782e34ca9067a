// zebcfg under the names of suite programs and under another name: the SDK
// sorts its host by the executable's name, and the backups of each kind go
// where the folder layout puts them.
#include <sys/stat.h>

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
