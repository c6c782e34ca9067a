// zebcfg finds the store's folders and lock files as the SDK does: both
// compile one source of the layout (util/layout_rules.h) and each finds the
// base folders its own way. Every test case runs in its own process, so
// the SDK's cached folders start from the case's own environment.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "env/zeb_env.h"
#include "recovery_lock.h"
#include "store_layout.h"
#include "support/isolation.h"
#include "util/folder_lock.h"

namespace {

using zebsdk::ZEBEnv;

// Every folder of one profile and the recovery lock beside each, as the
// SDK and as zebcfg compute them.
void expectTheSameLayout() {
  const std::string sdkPriority = ZEBEnv::getPriorityDbPath();
  const std::string sdkSuiteRoot = ZEBEnv::getBackupRootDir(false);
  const std::string sdkTempRoot = ZEBEnv::getBackupRootDir(true);
  ASSERT_FALSE(sdkPriority.empty());
  ASSERT_FALSE(sdkSuiteRoot.empty());
  ASSERT_FALSE(sdkTempRoot.empty());
  // A folder's own backup folder is named only while the folder exists.
  std::filesystem::create_directories(sdkPriority);
  const struct {
    const char* what;
    std::string sdk, zebcfg;
  } folders[] = {
      {"priority folder", sdkPriority, zebcfg::priorityDbFolder()},
      {"suite backup root", sdkSuiteRoot, zebcfg::suiteBackupRootFolder()},
      {"temporary backup root", sdkTempRoot, zebcfg::tempBackupRootFolder()},
      {"path type 0", sdkPriority, zebcfg::usedDbFolder(0)},
      {"path type 1", ZEBEnv::getBackupDbPath(), zebcfg::usedDbFolder(1)},
      {"path type 2", ZEBEnv::getTempBackupDbPath(), zebcfg::usedDbFolder(2)},
      {"previous backup", ZEBEnv::getBackupDir(sdkSuiteRoot.c_str(), true),
       zebcfg::suiteBackupRootFolder() + "/bak~"},
      {"priority folder's backup", ZEBEnv::getBackupDir(sdkPriority.c_str(), false),
       zebcfg::priorityDbFolder() + "/bak"},
  };
  for (const auto& f : folders) {
    SCOPED_TRACE(f.what);
    EXPECT_EQ(f.zebcfg, f.sdk);
    EXPECT_EQ(zebcfg::RecoveryLock::pathFor(f.zebcfg), zebutil::FolderLock::lockPathFor(f.sdk.c_str()));
    EXPECT_EQ(zebcfg::RecoveryLock::pathFor(f.zebcfg + "/"), zebutil::FolderLock::lockPathFor(f.sdk.c_str()))
        << "a trailing separator names the same lock";
  }
}

TEST(ZebcfgLayout, ThePrivateProfileGivesTheSameFoldersAndLockFiles) {
  expectTheSameLayout();
}

// A temporary folder others may write into is not used for the temporary
// backup root: the SDK takes the user's own folder under the cache folder,
// and zebcfg must look there too.
TEST(ZebcfgLayout, ASharedTemporaryFolderGivesTheSameFoldersAndLockFiles) {
  const std::string shared = zebtest::makeTempDir("shared-tmp");
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  ASSERT_EQ(::setenv("TMPDIR", shared.c_str(), 1), 0);
  expectTheSameLayout();
  EXPECT_NE(ZEBEnv::getBackupRootDir(true).rfind(shared, 0), 0u) << ZEBEnv::getBackupRootDir(true);
}

}  // namespace
