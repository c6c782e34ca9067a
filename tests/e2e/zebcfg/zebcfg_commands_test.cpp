// zebcfg's commands, exit statuses and settings store, through the binary.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "zebcfg_runner.h"

namespace zebcfgtest {
namespace {

// Checks zebcfg command by command through its exit status and output: 0 for success, 1 for a
// request that was refused or found nothing, 2 for a usage error. Each test works on a fresh
// profile and each run() is a process of its own, so what carries over from one step to the next
// is what lies on disk, and the steps within a test build on each other. exists() uses stat(), so
// a path it cannot reach counts as absent.
bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

TEST(ZebcfgCommands, EditsTheStoreAndNamesRefusals) {
  const Profile p = Profile::fresh();
  ASSERT_EQ(run(p, {"set", "app", "color", "blue"}).status, 0);
  ASSERT_EQ(run(p, {"set", "app", "trailing", "line\n"}).status, 0);
  Result r = run(p, {"set", "--buffered", "app", "size", "12"});
  ASSERT_EQ(r.status, 0) << describe(r);
  EXPECT_TRUE(contains(r.out, "flushed")) << r.out;

  // get ends the value with a newline of its own; --raw prints just the stored bytes, so the value
  // stored with a trailing newline comes back with one newline, not two.
  EXPECT_EQ(run(p, {"get", "app", "color"}).out, "blue\n");
  EXPECT_EQ(run(p, {"get", "app", "size"}).out, "12\n");
  EXPECT_EQ(run(p, {"get", "--raw", "app", "trailing"}).out, "line\n");
  // Keys are listed in sorted order, not in the order set above (color, trailing, size).
  EXPECT_EQ(run(p, {"keys", "app"}).out, "color\nsize\ntrailing\n");
  EXPECT_TRUE(contains(run(p, {"subdbs"}).out, "app\n"));

  ASSERT_EQ(run(p, {"rm", "app", "color"}).status, 0);
  r = run(p, {"get", "app", "color"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(contains(r.err, "no value for key \"color\" in sub-database \"app\"")) << r.err;
  EXPECT_EQ(run(p, {"rm", "app", "color"}).status, 0) << "a missing key counts as removed";

  ASSERT_EQ(run(p, {"drop", "app"}).status, 0);
  r = run(p, {"keys", "app"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(contains(r.err, "no sub-database named \"app\"")) << r.err;
  EXPECT_FALSE(contains(run(p, {"subdbs"}).out, "app\n"));
}

TEST(ZebcfgCommands, UsageErrorsExitTwoAndNeverOpenTheStore) {
  // The profile must be unused: the check after the loop takes the store folder as the sign that
  // some case opened the store.
  const Profile p = Profile::fresh();
  // 99999999999 is a number but does not fit db_path_type, which is stored as an int32 (at most
  // 2147483647).
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"frobnicate"},
      {"get", "only-subdb"},
      {"set", "app", "key"},
      {"keys"},
      {"get", "--no-such-option", "app", "key"},
      {"--setting", "no_such_key=1", "subdbs"},
      {"--setting", "zebsdklog=on", "subdbs"},
      {"--setting", "db_path_type=99999999999", "subdbs"},
      {"--setting", "missing-equals", "subdbs"},
      {"--linger", "-1", "subdbs"},
      {"set", "", "key", "value"},
      {"export", "app", ""},
  };
  for (const auto& args : cases) {
    const Result r = run(p, args);
    std::string shown;
    for (const auto& a : args) shown += a + " ";
    EXPECT_EQ(r.status, 2) << shown << "\n" << describe(r);
    EXPECT_FALSE(r.err.empty()) << shown;
  }
  EXPECT_FALSE(exists(p.priorityDbDir())) << "a usage error must not open the store";
}

TEST(ZebcfgCommands, EveryCommandHasHelp) {
  const Profile p = Profile::fresh();
  for (const std::string command :
       {"get", "set", "rm", "keys", "subdbs", "drop", "export", "import", "backup", "info"}) {
    const Result r = run(p, {command, "--help"});
    EXPECT_EQ(r.status, 0) << command;
    EXPECT_TRUE(contains(r.out, "Usage: zebcfg " + command)) << r.out;
  }
  const Result top = run(p, {"--help"});
  EXPECT_EQ(top.status, 0);
  EXPECT_TRUE(contains(top.out, "Exit status")) << top.out;
}

TEST(ZebcfgCommands, StoreThatCannotBeOpenedIsRefusedWithTheReason) {
  // A real fault: the store and the profile belong to root, and zebcfg runs
  // as another user who may not open them.
  const Profile p = Profile::fresh();
  ASSERT_EQ(run(p, {"set", "app", "k", "v"}).status, 0);
  constexpr unsigned kNobody = 65534;
  const OtherUserExe exe = OtherUserExe::of(ZEBCFG_EXE);
  if (exe.path.empty()) GTEST_SKIP() << "no copy of zebcfg another user can run: " << exe.whyNot;
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"get", "app", "k"}, std::vector<std::string>{"set", "app", "k", "w"},
        std::vector<std::string>{"export"}}) {
    const Result r = Running(p, args, ZEBCFG_EXE, "/dev/null", kNobody).wait();
    EXPECT_EQ(r.status, 3) << args[0] << "\n" << describe(r);
    EXPECT_TRUE(contains(r.err, "refused")) << r.err;
    EXPECT_TRUE(contains(r.err, "while opening the store the SDK said:")) << r.err;
  }
  EXPECT_EQ(run(p, {"get", "app", "k"}).out, "v\n");
}

TEST(ZebcfgSettings, StoresTheSdkSettingsAndKeepsOverridesToOneRun) {
  const Profile p = Profile::fresh();
  ASSERT_EQ(run(p, {"subdbs"}).status, 0);
  // The SDK stores the path type of the folder it opened.
  nlohmann::json settings = nlohmann::json::parse(readBytes(p.settingsFile()), nullptr, false);
  ASSERT_TRUE(settings.is_object()) << readBytes(p.settingsFile());
  EXPECT_EQ(settings["db_path_type"], nlohmann::json({{"int32", 0}}));

  // Path type 1 for one run: the SDK opens the suite backup folder (which
  // holds a copy once a backup was taken) and stores 1, which must not reach
  // the file.
  ASSERT_EQ(run(p, {"backup"}).status, 0);
  Result r = run(p, {"--setting", "db_path_type=1", "info"});
  ASSERT_EQ(r.status, 0) << describe(r);
  EXPECT_TRUE(contains(r.out, "/halvorn/studio9/zebsdkbak/bak\n")) << r.out;
  EXPECT_TRUE(contains(r.out, "(this run only)")) << r.out;
  settings = nlohmann::json::parse(readBytes(p.settingsFile()), nullptr, false);
  EXPECT_EQ(settings["db_path_type"], nlohmann::json({{"int32", 0}}));

  // Without the override the next run is back at the folder for path type 0.
  r = run(p, {"info"});
  EXPECT_TRUE(contains(r.out, "zebsdkdb/zebsdkpriortydb\n")) << r.out;

  // --verbose writes the SDK's lines (info lines included) to stderr, and
  // "zebsdklog" is not stored either.
  r = run(p, {"--verbose", "subdbs"});
  ASSERT_EQ(r.status, 0);
  EXPECT_TRUE(contains(r.err, "zebsdk: ZEBHandler::init:")) << r.err;
  EXPECT_FALSE(contains(readBytes(p.settingsFile()), "zebsdklog"));
  EXPECT_EQ(run(p, {"subdbs"}).err, "") << "quiet without --verbose";
}

TEST(ZebcfgSettings, TakesOverItsOldSettingsFileOnceKeepingWhatTheSuiteStoredSince) {
  const Profile p = Profile::fresh();
  const std::string old = p.configHome() + "/zebcfg/settings.json";
  ASSERT_EQ(::mkdir((p.configHome() + "/zebcfg").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir((p.configHome() + "/zebsdk").c_str(), 0700), 0);
  writeBytes(old, "{\"backuptime\": {\"int64\": 1766400000000}, \"db_backup_cycles\": {\"int32\": 30}}");
  // A suite program stored its own backup time in the shared file already.
  writeBytes(p.settingsFile(), "{\"backuptime\": {\"int64\": 1766500000000}}");
  ASSERT_EQ(run(p, {"subdbs"}).status, 0);
  nlohmann::json settings = nlohmann::json::parse(readBytes(p.settingsFile()), nullptr, false);
  ASSERT_TRUE(settings.is_object()) << readBytes(p.settingsFile());
  EXPECT_EQ(settings["db_backup_cycles"], nlohmann::json({{"int32", 30}}));
  EXPECT_EQ(settings["backuptime"], nlohmann::json({{"int64", 1766500000000}}));
  struct stat st;
  EXPECT_NE(::stat(old.c_str(), &st), 0);
  EXPECT_EQ(::stat((old + ".migrated").c_str(), &st), 0);

  // Once: a later run leaves the shared file's values alone.
  writeBytes(p.settingsFile(), "{\"db_backup_cycles\": {\"int32\": 5}}");
  ASSERT_EQ(run(p, {"subdbs"}).status, 0);
  settings = nlohmann::json::parse(readBytes(p.settingsFile()), nullptr, false);
  EXPECT_EQ(settings["db_backup_cycles"], nlohmann::json({{"int32", 5}}));
}

TEST(ZebcfgSettings, UnreadableSettingsFileIsSetAsideNotLost) {
  const Profile p = Profile::fresh();
  ASSERT_EQ(run(p, {"subdbs"}).status, 0);
  // The run above has created the file; its content is now replaced with text that is not JSON.
  writeBytes(p.settingsFile(), "{ not json");
  const Result r = run(p, {"subdbs"});
  EXPECT_EQ(r.status, 0) << describe(r);
  EXPECT_TRUE(contains(r.err, "ignoring the settings file")) << r.err;
  EXPECT_EQ(readBytes(p.settingsFile() + ".unreadable"), "{ not json");
  // The bad content is kept under another name, and the same run writes a usable file in its
  // place.
  EXPECT_TRUE(contains(readBytes(p.settingsFile()), "db_path_type"));
}

// zebcfg writes its settings through the SDK's safe-file helper: a lock
// file planted as a link is not opened through, and another user's settings
// file is refused and stays as it was (the value is kept for the run).
TEST(ZebcfgSettings, PlantedFilesAreNeitherFollowedNorTakenOver) {
  const Profile p = Profile::fresh();
  ASSERT_EQ(run(p, {"subdbs"}).status, 0);
  const std::string victim = p.root() + "/victim";
  writeBytes(victim, "precious");
  const std::string lock = p.settingsFile() + ".lock";
  ASSERT_EQ(unlink(lock.c_str()), 0);
  ASSERT_EQ(symlink(victim.c_str(), lock.c_str()), 0);
  const std::string before = readBytes(p.settingsFile());
  Result r = run(p, {"--verbose", "backup"});
  EXPECT_EQ(readBytes(victim), "precious");
  EXPECT_EQ(readBytes(p.settingsFile()), before) << "saved without its lock";
  ASSERT_EQ(unlink(lock.c_str()), 0);

  if (geteuid() != 0) return;  // giving a file away needs root
  writeBytes(p.settingsFile(), "{}\n");
  ASSERT_EQ(chown(p.settingsFile().c_str(), 65534, 65534), 0);
  r = run(p, {"subdbs"});
  EXPECT_EQ(r.status, 0) << describe(r);
  EXPECT_EQ(readBytes(p.settingsFile()), "{}\n");
  struct stat st;
  ASSERT_EQ(stat(p.settingsFile().c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_TRUE(contains(r.err, p.settingsFile() + " is owned by user 65534")) << r.err;
}

}  // namespace
}  // namespace zebcfgtest
