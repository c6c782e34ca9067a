// getProcessName: the last component of the executable's path, as children
// running under chosen names see it.
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/child.h"
#include "support/isolation.h"
#include "util/zebutil.h"

namespace {

ZEBTEST_CHILD(printProcessName) {
  if (!args.empty()) {  // asked to wait until the parent has done its part
    zebtest::tellParent("waiting");
    zebtest::hearParent();
  }
  zebtest::tellParent(zebutil::getProcessName() + "|" + zebutil::getReportProcessName());
  return 0;
}

std::string nameSeenBy(const std::string& exe) {
  auto child = zebtest::ChildProcess::start("printProcessName", {}, exe);
  std::string line = child.readLine();
  child.wait();
  return line;
}

// A copy of the test executable at path.
std::string copySelfTo(const std::string& path) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::filesystem::copy_file(zebtest::selfExe(), path);
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  return path;
}

TEST(ProcessNameTest, IsTheWholeLastPathComponent) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"tessaro", "tessaro"},
      {"TESSARO", "TESSARO"},
      {"tessaro.old", "tessaro.old"},
      {"tessaro.exe", "tessaro.exe"},
  };
  for (const auto& [exeName, expected] : cases)
    EXPECT_EQ(nameSeenBy(zebtest::exeCopyNamed(exeName)), expected + "|" + expected) << exeName;

  // A dot in a folder name is no part of the name.
  std::string dotted = copySelfTo(zebtest::makeTempDir("bin") + "/tools.d/runner");
  EXPECT_EQ(nameSeenBy(dotted), "runner|runner");
}

TEST(ProcessNameTest, SurvivesTheExecutableBeingReplaced) {
  std::string exe = copySelfTo(zebtest::makeTempDir("bin") + "/tessaro");
  auto child = zebtest::ChildProcess::start("printProcessName", {"wait"}, exe);
  ASSERT_EQ(child.readLine(), "waiting");
  std::filesystem::remove(exe);
  child.writeLine("go");
  EXPECT_EQ(child.readLine(), "tessaro|tessaro");
  EXPECT_EQ(child.wait(), 0);
}

TEST(ProcessNameTest, ThisProcessIsTheTestExecutable) {
  std::string self = std::filesystem::path(zebtest::selfExe()).filename().string();
  EXPECT_EQ(zebutil::getProcessName(), self);
  EXPECT_EQ(zebutil::getReportProcessName(), self);
}

}  // namespace
