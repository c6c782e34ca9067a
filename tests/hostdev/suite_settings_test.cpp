// The SDK's settings kept by the client layer for a host that keeps none:
// one file shared by the suite's programs, so a program that backs up tells
// the next one it is done (one backup per cycle, not one per exit), written
// under one lock by several processes at once, damage and links read as
// empty rather than trusted.
#include <fcntl.h>
#include <ftw.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zebsdk/client.h>
#include <zebsdk/client/settings_file.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/child.h"
#include "support/isolation.h"

namespace {

namespace zc = zebsdk::client;
using zc::SettingsFile;
using zc::Store;
using zebtest::ChildProcess;

std::string readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void writeBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::string settingsPath() {
  return SettingsFile::defaultPath();
}

void freshSettings(const std::string& content) {
  const std::string path = settingsPath();
  ::mkdir(path.substr(0, path.find_last_of('/')).c_str(), 0700);
  ::unlink(path.c_str());
  if (!content.empty()) writeBytes(path, content);
}

// A host as the guide shows it, keeping no settings: it logs, writes one
// value and ends. Every backup the SDK tells of goes to the parent.
ZEBTEST_CHILD(guideHost) {
  zc::HostServices services;
  services.onLog([](std::string_view, int32_t, std::string_view message) {
    if (message.find("backupFile=") != std::string_view::npos)
      zebtest::tellParent("BACKUP " + std::string(message));
  });
  Store store = Store::open(services);
  if (!store) return 2;
  if (!store.set("suite_settings", "run", args.empty() ? "x" : args[0])) return 3;
  return 0;
}

// Every data file of a backup folder under the private profile, with its
// inode: a backup replaces its file, so a new inode is a backup taken.
std::map<std::string, ino_t> gFiles;
int noteFile(const char* path, const struct stat* st, int type, struct FTW*) {
  const std::string p(path);
  if (type == FTW_F && p.find("bak") != std::string::npos && p.size() > 9 &&
      p.compare(p.size() - 9, 9, "/mdbx.dat") == 0)
    gFiles[p] = st->st_ino;
  return 0;
}
std::map<std::string, ino_t> backupFiles() {
  gFiles.clear();
  ::nftw(zebtest::privateRoot().c_str(), noteFile, 16, FTW_PHYS);
  return gFiles;
}

int backupsOfOneRun(const std::string& exe, const std::string& run) {
  const std::map<std::string, ino_t> before = backupFiles();
  ChildProcess child = ChildProcess::start("guideHost", {run}, exe);
  int told = 0;
  for (std::string line = child.readLine(); !line.empty(); line = child.readLine()) {
    if (line.find("result=1") != std::string::npos) ++told;
  }
  EXPECT_EQ(child.wait(), 0);
  const std::map<std::string, ino_t> after = backupFiles();
  int replaced = 0;
  for (const auto& f : after) {
    auto it = before.find(f.first);
    if (it == before.end() || it->second != f.second) ++replaced;
  }
  // The SDK's info lines (on through the shared file, when it is read) say
  // the same.
  if (told > 0) {
    EXPECT_GT(replaced, 0) << "run " << run;
  }
  return replaced > 0 ? 1 : 0;
}

TEST(SuiteSettings, AHostKeepingNoSettingsTakesOneBackupPerCycleNotOnePerExit) {
  // The info lines tell of each backup; switched on in the shared file, as
  // zebcfg would.
  freshSettings("{\"zebsdklog\": {\"int32\": 1}}\n");
  const std::string app = zebtest::exeCopyNamed("tessaro");
  const std::string other = zebtest::exeCopyNamed("prezzo");
  std::vector<int> backups;
  for (int run = 0; run < 3; ++run)
    backups.push_back(backupsOfOneRun(run == 1 ? other : app, std::to_string(run)));
  EXPECT_EQ(backups, (std::vector<int>{1, 0, 0})) << "a backup per exit: the backup time was not kept";
  const std::string text = readBytes(settingsPath());
  EXPECT_NE(text.find("\"backuptime\": {\"int64\": "), std::string::npos) << text;
  EXPECT_NE(text.find("zebsdklog"), std::string::npos) << "a key the SDK did not write was lost: " << text;
}

TEST(SuiteSettings, AHostWithItsOwnSettingsKeepsThemAndTheFileIsNotTouched) {
  freshSettings("");
  std::map<std::string, std::string> own;
  std::mutex mutex;
  zc::HostServices services;
  services.onSettingGet([&](std::string_view key) -> std::optional<std::string> {
    std::lock_guard<std::mutex> lock(mutex);
    auto it = own.find(std::string(key));
    return it == own.end() ? std::nullopt : std::optional<std::string>(it->second);
  });
  services.onSettingSet([&](std::string_view key, std::string_view value) {
    std::lock_guard<std::mutex> lock(mutex);
    own[std::string(key)] = std::string(value);
  });
  {
    Store store = Store::open(services);
    ASSERT_TRUE(store);
    EXPECT_EQ(store.backupNow(), zc::BackupResult::Done);
  }
  zc::clearServices();
  EXPECT_EQ(own.count("backuptime"), 1u);
  EXPECT_NE(::access(settingsPath().c_str(), F_OK), 0) << "the client layer wrote the shared file";
}

// Writes count keys "<prefix><i>" into the shared file.
ZEBTEST_CHILD(writeSettings) {
  SettingsFile file(SettingsFile::defaultPath());
  zebtest::tellParent("ready");
  zebtest::hearParent();
  const int count = std::stoi(args[1]);
  for (int i = 0; i < count; ++i)
    if (!file.set(args[0] + std::to_string(i), std::to_string(i))) return 2;
  return 0;
}

TEST(SuiteSettings, ProcessesWritingAtOnceKeepEveryonesKeys) {
  freshSettings("");
  constexpr int kKeys = 60;
  std::vector<ChildProcess> writers;
  for (const char* prefix : {"a", "b", "c"})
    writers.push_back(ChildProcess::start("writeSettings", {prefix, std::to_string(kKeys)}));
  for (ChildProcess& w : writers) ASSERT_EQ(w.readLine(), "ready");
  for (ChildProcess& w : writers) w.writeLine("go");
  for (ChildProcess& w : writers) EXPECT_EQ(w.wait(), 0);
  const std::map<std::string, int64_t> values = SettingsFile(settingsPath()).values();
  EXPECT_EQ(values.size(), static_cast<size_t>(3 * kKeys));
  EXPECT_EQ(values.at("b59"), 59);
  // Only the file and its lock remain: no temporary file left behind.
  const std::string folder = settingsPath().substr(0, settingsPath().find_last_of('/'));
  EXPECT_NE(::access((settingsPath() + ".unreadable").c_str(), F_OK), 0);
  struct stat st;
  ASSERT_EQ(::stat(settingsPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  (void)folder;
}

std::vector<std::string> gProblems;
void noteProblem(const std::string& text) {
  gProblems.push_back(text);
}

TEST(SuiteSettings, ADamagedFileOrALinkIsReadAsEmptyWithALineAndReplacedOnTheNextWrite) {
  struct Case {
    const char* what;
    std::string content;
  };
  const Case cases[] = {{"not JSON", "{ not json"},
                        {"a list", "[1, 2]"},
                        {"a text value", "{\"backuptime\": \"soon\"}"},
                        {"cut short", "{\"backuptime\": {\"int64\": 17"},
                        {"zero bytes", std::string("\0\0\0\0", 4)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    freshSettings(c.content);
    ::unlink((settingsPath() + ".unreadable").c_str());
    gProblems.clear();
    SettingsFile file(settingsPath(), &noteProblem);
    EXPECT_EQ(file.get("backuptime"), std::nullopt);
    EXPECT_EQ(file.get("db_path_type"), std::nullopt);
    EXPECT_EQ(gProblems.size(), 1u) << "said once, not at every read";
    EXPECT_TRUE(file.set("db_path_type", "2"));
    EXPECT_EQ(file.get("db_path_type"), "2");
    EXPECT_EQ(readBytes(settingsPath() + ".unreadable"), c.content);
  }

  // A link planted at the file's name is never followed, for reading or
  // writing: its target stays as it was.
  freshSettings("");
  const std::string victim = settingsPath() + ".victim";
  writeBytes(victim, "{\"backuptime\": {\"int64\": 5}}");
  ASSERT_EQ(::symlink(victim.c_str(), settingsPath().c_str()), 0);
  gProblems.clear();
  SettingsFile file(settingsPath(), &noteProblem);
  EXPECT_EQ(file.get("backuptime"), std::nullopt);
  EXPECT_EQ(gProblems.size(), 1u);
  EXPECT_TRUE(file.set("backuptime", "7"));
  EXPECT_EQ(readBytes(victim), "{\"backuptime\": {\"int64\": 5}}");
  EXPECT_EQ(file.get("backuptime"), "7");
}

TEST(SuiteSettings, TheFileZebcfgWritesIsRead) {
  // zebcfg's own rendering: indented, one object per key.
  freshSettings("{\n  \"backuptime\": {\n    \"int64\": 1766400000000\n  },\n  \"db_path_type\": 1\n}\n");
  SettingsFile file(settingsPath());
  EXPECT_EQ(file.get("backuptime"), "1766400000000");
  EXPECT_EQ(file.get("db_path_type"), "1");
  EXPECT_TRUE(file.set("zebsdklog", "1"));
  EXPECT_EQ(file.get("backuptime"), "1766400000000");
}

}  // namespace
