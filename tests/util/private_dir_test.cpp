// makePrivateDir: folders in a temporary tree that other users may share.
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "file_helpers.h"
#include "support/isolation.h"
#include "util/zebutil.h"

namespace {

// The same number is spelled out in the expected reason of the "folder of another user" row, so
// change both together.
constexpr uid_t kOtherUid = 54321;

TEST(PrivateDirTest, CreatesMissingFoldersOwnerOnly) {
  // This umask takes away only write access for group and others. The 0700 expected below must
  // therefore come from makePrivateDir, since a plain 0777 would end up as 0755.
  umask(022);
  std::string root = zebtest::makeTempDir("priv");
  std::string dir = root + "/a/b/private";
  ASSERT_TRUE(zebutil::makePrivateDir(dir.c_str()));
  EXPECT_EQ(zebtest::modeOf(dir), 0700);
  EXPECT_TRUE(zebutil::isDirExist((root + "/a/b").c_str()));
  // Existing and still private: true again.
  EXPECT_TRUE(zebutil::makePrivateDir(dir.c_str()));
  EXPECT_TRUE(zebutil::makePrivateDir((dir + "/").c_str()));
  // Readable by others is no risk; writable would be.
  mkdir((root + "/readable").c_str(), 0755);
  EXPECT_TRUE(zebutil::makePrivateDir((root + "/readable").c_str()));
}

// Each row plants one obstacle at root/private and expects both a refusal and its exact text.
TEST(PrivateDirTest, RefusesFoldersOthersCouldControl) {
  struct Case {
    const char* name;
    std::function<void(const std::string& path, const std::string& root)> plant;
    const char* why;  // the refusal's reason after the path
  };
  const std::vector<Case> cases = {
      {"link to a missing folder",
       [](const std::string& p, const std::string& r) { symlink((r + "/target").c_str(), p.c_str()); },
       " is a symbolic link"},
      {"link to a private folder",
       [](const std::string& p, const std::string& r) {
         // The target would pass by itself, which leaves the link as the only ground for refusal.
         mkdir((r + "/target").c_str(), 0700);
         symlink((r + "/target").c_str(), p.c_str());
       },
       " is a symbolic link"},
      {"group-writable folder",
       [](const std::string& p, const std::string&) {
         mkdir(p.c_str(), 0700);
         // A separate chmod is needed because mkdir applies the umask: under 022, 0770 would
         // become 0750 and the folder would be acceptable.
         chmod(p.c_str(), 0770);
       },
       " is writable by group or others"},
      {"others-writable folder",
       [](const std::string& p, const std::string&) {
         mkdir(p.c_str(), 0700);
         // The last digit, 3, gives others write and search access. The sticky bit does not make
         // up for that.
         chmod(p.c_str(), 01703);
       },
       " is writable by group or others"},
      {"folder of another user",
       [](const std::string& p, const std::string&) {
         mkdir(p.c_str(), 0700);
         // ASSERT inside a lambda returns from the lambda only, so after a failed chown the checks
         // in the loop still run.
         ASSERT_EQ(chown(p.c_str(), kOtherUid, kOtherUid), 0);
       },
       " is owned by user 54321"},
      {"file", [](const std::string& p, const std::string&) { zebtest::writeFile(p, "x"); },
       " is not a folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only root can give a folder away. The row is found by its name, so renaming it means
    // changing this line too.
    if (geteuid() != 0 && std::string(c.name) == "folder of another user") continue;
    std::string root = zebtest::makeTempDir("priv");
    std::string path = root + "/private";
    c.plant(path, root);
    const zebutil::SysResult made = zebutil::makePrivateDir(path.c_str());
    EXPECT_FALSE(made);
    // Each reason begins with a space because it directly follows the path.
    EXPECT_EQ(made.describe(), path + c.why);
  }
  {
    // A file where a parent should be: the step that failed names it.
    const std::string root = zebtest::makeTempDir("priv");
    zebtest::writeFile(root + "/file", "x");
    // The message names root/file, where the walk stopped, and not the full path that was asked
    // for.
    EXPECT_EQ(zebutil::makePrivateDir((root + "/file/private").c_str()).describe(),
              "mkdir " + root + "/file: is not a folder");
  }
  std::string root = zebtest::makeTempDir("priv");
  // Nothing is created through a planted link.
  symlink((root + "/target").c_str(), (root + "/link").c_str());
  EXPECT_FALSE(zebutil::makePrivateDir((root + "/link").c_str()));
  // The link dangles, so a folder at its target could only have come from the refused call.
  EXPECT_FALSE(zebutil::isDirExist((root + "/target").c_str()));
  EXPECT_FALSE(zebutil::makePrivateDir("relative/private"));
  EXPECT_FALSE(zebutil::makePrivateDir(nullptr));
}

}  // namespace
