// The process marker across real processes and sessions, and markers or
// folders that someone else could have planted.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/child.h"
#include "support/isolation.h"
#include "util/zeb_process_mutex.h"

namespace zebsdk {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kOtherUid = 54321;

// The store's base folder, where every process of the store keeps the marker.
std::string storeFolder() {
  const std::string dir = std::string(std::getenv("XDG_CONFIG_HOME")) + "/markerstore";
  fs::create_directories(dir);
  chmod(dir.c_str(), 0700);
  return dir;
}

ZEBProcessMutex marker() {
  return ZEBProcessMutex(kProcessMutexName, storeFolder());
}

// Holds the marker until the parent says so (or the child is killed).
ZEBTEST_CHILD(holdMarker) {
  ZEBProcessMutex marker(kProcessMutexName, storeFolder());
  zebtest::tellParent(marker.isExist() ? "existed=1" : "existed=0");
  zebtest::hearParent();
  return 0;
}

zebtest::ChildProcess holder(std::string* answer) {
  auto child = zebtest::ChildProcess::start("holdMarker");
  *answer = child.readLine();
  return child;
}

std::string markerPath() {
  return storeFolder() + "/" + kProcessMutexName + ".lock";
}

TEST(ProcessMutex, NullNameMeansNoMarker) {
  EXPECT_FALSE(ZEBProcessMutex(nullptr, storeFolder()).isExist());
}

TEST(ProcessMutex, TheFirstProcessKeepsItsAnswer) {
  ZEBProcessMutex first(kProcessMutexName, storeFolder());
  EXPECT_FALSE(first.isExist());
  std::string answer;
  auto second = holder(&answer);
  EXPECT_EQ(answer, "existed=1");
  EXPECT_FALSE(first.isExist());
  // A second holder in the same process counts as another one too.
  EXPECT_TRUE(ZEBProcessMutex(kProcessMutexName, storeFolder()).isExist());
}

TEST(ProcessMutex, TheMarkerLivesWhileAnyHolderLives) {
  std::string answer;
  auto a = holder(&answer);
  ASSERT_EQ(answer, "existed=0");
  auto b = holder(&answer);
  ASSERT_EQ(answer, "existed=1");

  a.writeLine("release");
  ASSERT_EQ(a.wait(), 0);
  auto c = holder(&answer);
  EXPECT_EQ(answer, "existed=1");  // b still holds it
  c.writeLine("release");
  ASSERT_EQ(c.wait(), 0);

  b.kill(SIGKILL);
  b.wait();
  auto d = holder(&answer);
  EXPECT_EQ(answer, "existed=0");  // a crashed holder no longer counts
  d.writeLine("release");
  EXPECT_EQ(d.wait(), 0);
  // The file stays; only the locks come and go.
  EXPECT_TRUE(fs::is_regular_file(markerPath()));
  EXPECT_FALSE(ZEBProcessMutex(kProcessMutexName, storeFolder()).isExist());
}

// Processes of one store in different sessions (each with its own runtime
// folder, or none) see one marker.
TEST(ProcessMutex, OneMarkerWhateverTheSession) {
  std::string answer;
  auto a = holder(&answer);
  ASSERT_EQ(answer, "existed=0");
  const std::string own = std::getenv("XDG_RUNTIME_DIR");
  setenv("XDG_RUNTIME_DIR", zebtest::makeTempDir("othersession").c_str(), 1);
  auto b = holder(&answer);
  EXPECT_EQ(answer, "existed=1");
  unsetenv("XDG_RUNTIME_DIR");
  auto c = holder(&answer);
  EXPECT_EQ(answer, "existed=1");
  setenv("XDG_RUNTIME_DIR", own.c_str(), 1);
  for (auto* child : {&a, &b, &c}) {
    child->writeLine("release");
    EXPECT_EQ(child->wait(), 0);
  }
}

// A marker or folder someone else could have planted is never trusted: one
// that cannot be opened counts as another process (the safe answer), a
// marker file another user owns never counts as a running process of ours.
TEST(ProcessMutex, PlantedMarkersAreNeverTrusted) {
  enum Plant {
    MarkerSymlink,
    MarkerForeignOwner,
    MarkerIsFolder,
    FolderOpenToGroup,
    FolderForeignOwner,
    FolderSymlink,
    FolderMissing
  };
  struct Case {
    Plant plant;
    bool existed;
  };
  for (const Case& c :
       {Case{MarkerSymlink, true}, Case{MarkerForeignOwner, false}, Case{MarkerIsFolder, true},
        Case{FolderOpenToGroup, true}, Case{FolderForeignOwner, true}, Case{FolderSymlink, true},
        Case{FolderMissing, true}}) {
    SCOPED_TRACE(c.plant);
    const std::string folder = zebtest::makeTempDir("store");
    ASSERT_EQ(chmod(folder.c_str(), 0700), 0);
    const std::string marker = folder + "/" + kProcessMutexName + ".lock";
    const std::string victim = zebtest::makeTempDir("victim") + "/file";
    std::ofstream(victim) << "keep";
    std::string used = folder;
    switch (c.plant) {
      case MarkerSymlink:
        fs::create_symlink(victim, marker);
        break;
      case MarkerForeignOwner:
        std::ofstream(marker) << "";
        ASSERT_EQ(chown(marker.c_str(), kOtherUid, kOtherUid), 0);
        break;
      case MarkerIsFolder:
        fs::create_directory(marker);
        break;
      case FolderOpenToGroup:
        ASSERT_EQ(chmod(folder.c_str(), 0770), 0);
        break;
      case FolderForeignOwner:
        ASSERT_EQ(chown(folder.c_str(), kOtherUid, kOtherUid), 0);
        break;
      case FolderSymlink:
        used = folder + "-link";
        fs::create_directory_symlink(folder, used);
        break;
      case FolderMissing:
        used = folder + "/missing";
        break;
    }
    const ZEBProcessMutex probed(kProcessMutexName, used);
    EXPECT_EQ(probed.isExist(), c.existed);
    // An answer that is not the marker's own says why.
    const std::string uid = std::to_string(kOtherUid);
    const std::string why[] = {marker + " is a symbolic link",
                               marker + " is owned by user " + uid,
                               marker + ": " + std::strerror(EISDIR),
                               folder + " is writable by group or others",
                               folder + " is owned by user " + uid,
                               used + " is a symbolic link",
                               used + " is missing"};
    EXPECT_FALSE(probed.failure());
    EXPECT_NE(probed.failure().describe().find(why[c.plant]), std::string::npos)
        << probed.failure().describe();
    std::ifstream in(victim);
    std::string content;
    in >> content;
    EXPECT_EQ(content, "keep");
    EXPECT_EQ(fs::file_size(victim), 4u);
  }
  EXPECT_FALSE(marker().isExist());
  EXPECT_TRUE(marker().failure());
}

}  // namespace
}  // namespace zebsdk
