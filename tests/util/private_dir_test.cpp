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

// It only has to differ from the user running the test; chown takes a number that has no account.
constexpr uid_t kOtherUid = 54321;

TEST(PrivateDirTest, CreatesMissingFoldersOwnerOnly) {
  // With this mask a plain mkdir with 0777 would give 0755, so the 0700 expected below must come
  // from makePrivateDir itself.
  umask(022);
  std::string root = zebtest::makeTempDir("priv");
  std::string dir = root + "/a/b/private";
  ASSERT_TRUE(zebutil::makePrivateDir(dir.c_str()));
  EXPECT_EQ(zebtest::modeOf(dir), 0700);
  EXPECT_TRUE(zebutil::isDirExist((root + "/a/b").c_str()));
  // Existing and still private: true again.
  EXPECT_TRUE(zebutil::makePrivateDir(dir.c_str()));
  // A trailing slash names the same folder and must not change the answer.
  EXPECT_TRUE(zebutil::makePrivateDir((dir + "/").c_str()));
  // Readable by others is no risk; writable would be.
  mkdir((root + "/readable").c_str(), 0755);
  EXPECT_TRUE(zebutil::makePrivateDir((root + "/readable").c_str()));
}

TEST(PrivateDirTest, RefusesFoldersOthersCouldControl) {
  struct Case {
    const char* name;
    // Puts the unwanted entry at path; root offers room beside it for a link's target.
    std::function<void(const std::string& path, const std::string& root)> plant;
  };
  const std::vector<Case> cases = {
      {"link to a missing folder",
       [](const std::string& p, const std::string& r) { symlink((r + "/target").c_str(), p.c_str()); }},
      {"link to a private folder",
       [](const std::string& p, const std::string& r) {
         // The target alone would pass as private, so a refusal can only be due to the link.
         mkdir((r + "/target").c_str(), 0700);
         symlink((r + "/target").c_str(), p.c_str());
       }},
      {"group-writable folder",
       [](const std::string& p, const std::string&) {
         mkdir(p.c_str(), 0700);
         // mkdir's mode is cut by the umask (0770 under 022 becomes 0750), so the group's write
         // bit needs a chmod of its own.
         chmod(p.c_str(), 0770);
       }},
      {"others-writable folder",
       [](const std::string& p, const std::string&) {
         mkdir(p.c_str(), 0700);
         // The last digit, 3, gives others write and search rights; the sticky bit does not make
         // up for that.
         chmod(p.c_str(), 01703);
       }},
      {"folder of another user",
       [](const std::string& p, const std::string&) {
         mkdir(p.c_str(), 0700);
         ASSERT_EQ(chown(p.c_str(), kOtherUid, kOtherUid), 0);
       }},
      {"file", [](const std::string& p, const std::string&) { zebtest::writeFile(p, "x"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only root can give a folder away, so other users skip this case.
    if (geteuid() != 0 && std::string(c.name) == "folder of another user") continue;
    // A fresh root for each case keeps one case's "target" and "private" out of the next.
    std::string root = zebtest::makeTempDir("priv");
    std::string path = root + "/private";
    c.plant(path, root);
    EXPECT_FALSE(zebutil::makePrivateDir(path.c_str()));
  }
  std::string root = zebtest::makeTempDir("priv");
  // Nothing is created through a planted link.
  symlink((root + "/target").c_str(), (root + "/link").c_str());
  EXPECT_FALSE(zebutil::makePrivateDir((root + "/link").c_str()));
  // The link dangles, so a folder at its target would show that creation had followed it.
  EXPECT_FALSE(zebutil::isDirExist((root + "/target").c_str()));
  EXPECT_FALSE(zebutil::makePrivateDir("relative/private"));
  EXPECT_FALSE(zebutil::makePrivateDir(nullptr));
}

}  // namespace
