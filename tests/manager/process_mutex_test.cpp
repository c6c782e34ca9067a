// The process marker across real processes, and markers or runtime folders
// that someone else could have planted.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "manager/zeb_process_mutex.h"
#include "support/child.h"
#include "support/isolation.h"

namespace zebsdk {
namespace {

namespace fs = std::filesystem;

// Giving a file to this uid needs the privilege to chown, so without it the foreign-owner cases
// end the test at their ASSERT_EQ.
constexpr uid_t kOtherUid = 54321;

// Holds the marker until the parent says so (or the child is killed).
ZEBTEST_CHILD(holdMarker) {
  ZEBProcessMutex marker(kProcessMutexName);
  // Sent only after the marker is constructed, so a parent that has read the answer knows the
  // child's hold on it has begun.
  zebtest::tellParent(marker.isExist() ? "existed=1" : "existed=0");
  zebtest::hearParent();
  return 0;
}

// Blocks until the child has answered, which lets the tests fix the order in which processes take
// the marker.
zebtest::ChildProcess holder(std::string* answer) {
  auto child = zebtest::ChildProcess::start("holdMarker");
  *answer = child.readLine();
  return child;
}

std::string markerPath() {
  return std::string(std::getenv("XDG_RUNTIME_DIR")) + "/" + kProcessMutexName + ".lock";
}

TEST(ProcessMutex, NullNameMeansNoMarker) {
  EXPECT_FALSE(ZEBProcessMutex(nullptr).isExist());
}

TEST(ProcessMutex, TheFirstProcessKeepsItsAnswer) {
  ZEBProcessMutex first(kProcessMutexName);
  EXPECT_FALSE(first.isExist());
  std::string answer;
  auto second = holder(&answer);
  EXPECT_EQ(answer, "existed=1");
  // Asked again now that a second process has come: the answer is the one found at construction.
  EXPECT_FALSE(first.isExist());
  // A second holder in the same process counts as another one too.
  EXPECT_TRUE(ZEBProcessMutex(kProcessMutexName).isExist());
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
  // c has to be gone before b is killed, or d would find c's hold and answer existed=1.
  c.writeLine("release");
  ASSERT_EQ(c.wait(), 0);

  b.kill(SIGKILL);
  // SIGKILL runs no destructor, so the lock goes only with the process; waiting for its end keeps
  // d from starting too early.
  b.wait();
  auto d = holder(&answer);
  EXPECT_EQ(answer, "existed=0");  // a crashed holder no longer counts
  d.writeLine("release");
  EXPECT_EQ(d.wait(), 0);
  // The file stays; only the locks come and go.
  EXPECT_TRUE(fs::is_regular_file(markerPath()));
  EXPECT_FALSE(ZEBProcessMutex(kProcessMutexName).isExist());
}

TEST(ProcessMutex, PlantedMarkersCountAsAnotherProcess) {
  const std::string ownRuntime = std::getenv("XDG_RUNTIME_DIR");
  enum Plant {
    MarkerSymlink,
    MarkerForeignOwner,
    MarkerIsFolder,
    RuntimeOpenToGroup,
    RuntimeForeignOwner,
    RuntimeSymlink,
    RuntimeMissing
  };
  for (Plant plant : {MarkerSymlink, MarkerForeignOwner, MarkerIsFolder, RuntimeOpenToGroup,
                      RuntimeForeignOwner, RuntimeSymlink, RuntimeMissing}) {
    SCOPED_TRACE(plant);
    const std::string runtime = zebtest::makeTempDir("run");
    // Owner-only to begin with, so that the plant is the one thing wrong in each round.
    ASSERT_EQ(chmod(runtime.c_str(), 0700), 0);
    const std::string marker = runtime + "/" + kProcessMutexName + ".lock";
    const std::string victim = zebtest::makeTempDir("victim") + "/file";
    std::ofstream(victim) << "keep";
    std::string used = runtime;
    switch (plant) {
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
      case RuntimeOpenToGroup:
        ASSERT_EQ(chmod(runtime.c_str(), 0770), 0);
        break;
      case RuntimeForeignOwner:
        ASSERT_EQ(chown(runtime.c_str(), kOtherUid, kOtherUid), 0);
        break;
      case RuntimeSymlink:
        // The link leads to a folder that is itself owned by this user with mode 0700, so only the
        // link can cause the refusal.
        used = runtime + "-link";
        fs::create_directory_symlink(runtime, used);
        break;
      case RuntimeMissing:
        used = runtime + "/missing";
        break;
    }
    setenv("XDG_RUNTIME_DIR", used.c_str(), 1);
    // No process holds a marker here; a place that can't be relied on gives the same answer as a
    // running holder.
    EXPECT_TRUE(ZEBProcessMutex(kProcessMutexName).isExist());
    std::ifstream in(victim);
    std::string content;
    in >> content;
    EXPECT_EQ(content, "keep");
    // The read above stops at white space, so the size also catches an added newline: "keep" is 4
    // bytes.
    EXPECT_EQ(fs::file_size(victim), 4u);
  }
  setenv("XDG_RUNTIME_DIR", ownRuntime.c_str(), 1);
  // The counter-check: with the proper folder back, the same call finds no other holder, so the
  // answers above came from the plants.
  EXPECT_FALSE(ZEBProcessMutex(kProcessMutexName).isExist());
}

}  // namespace
}  // namespace zebsdk
