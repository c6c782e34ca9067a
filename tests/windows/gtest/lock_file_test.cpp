// The lock file's attributes around a real open of the engine: the setup
// mode read from the host's settings decides them (1: an ordinary visible
// file, any other mode: hidden), whatever attributes the file had before.
// Wine keeps the hidden bit but not the temporary one, so only the hidden
// bit is checked; the data file is never touched.
#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "storage/storage_test_util.h"

namespace zebtest {
namespace {

std::wstring wide(const std::string& utf8) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, nullptr, 0);
  std::wstring out(static_cast<size_t>(n > 0 ? n - 1 : 0), L'\0');
  if (n > 1) MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, out.data(), n);
  return out;
}

DWORD attributes(const std::string& path) {
  return GetFileAttributesW(wide(path).c_str());
}

bool hidden(const std::string& path) {
  const DWORD a = attributes(path);
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_HIDDEN) != 0;
}

class LockFileTest : public StorageTest {
 protected:
  std::string lockFile() const { return dir_ + "\\mdbx.lck"; }
  std::string dataFile() const { return dir_ + "\\mdbx.dat"; }
  // A lock file left by an earlier run, with the given attributes.
  void plantLockFile(DWORD attrs) {
    std::ofstream(lockFile(), std::ios::binary).close();
    ASSERT_TRUE(SetFileAttributesW(wide(lockFile()).c_str(), attrs));
  }
  void setMode(int32_t mode) {
    SettingsStore::instance().set("kmdbx_setup_mode", ConfigValue::makeInt32(mode));
  }
};

TEST_F(LockFileTest, ModeOneGivesAVisibleLockFileEvenOverAHiddenOne) {
  setMode(1);
  plantLockFile(FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_TEMPORARY);
  open();
  ASSERT_NE(attributes(lockFile()), INVALID_FILE_ATTRIBUTES);
  EXPECT_FALSE(hidden(lockFile()));
  EXPECT_FALSE(hidden(dataFile()));
  EXPECT_TRUE(put("t", "k", "v"));
  EXPECT_EQ(get("t", "k"), "v");
}

TEST_F(LockFileTest, ModeOneGivesAVisibleNewLockFile) {
  setMode(1);
  open();
  ASSERT_NE(attributes(lockFile()), INVALID_FILE_ATTRIBUTES);
  EXPECT_FALSE(hidden(lockFile()));
  db_.reset();
  open();  // and keeps it visible
  EXPECT_FALSE(hidden(lockFile()));
}

TEST_F(LockFileTest, OtherModesHideANewOrVisibleLockFile) {
  setMode(0);
  open();  // a new lock file
  EXPECT_TRUE(hidden(lockFile()));
  EXPECT_FALSE(hidden(dataFile()));
  db_.reset();

  // A visible one from a run in mode 1 is hidden again by the next open.
  ASSERT_TRUE(SetFileAttributesW(wide(lockFile()).c_str(), FILE_ATTRIBUTE_NORMAL));
  open();
  EXPECT_TRUE(hidden(lockFile()));
  EXPECT_TRUE(put("t", "k", "v"));
}

TEST_F(LockFileTest, TheModeIsLoggedWithTheOpen) {
  setMode(1);
  open();
  EXPECT_TRUE(logs().contains("KMdDb::openDb", "openLockFileMode=1")) << logs().dump();
  EXPECT_EQ(logs().count("engineEnvOpen", "exclusive mode"), 1u) << logs().dump();
  db_.reset();
  open();
  // Said once per process, not at every open.
  EXPECT_EQ(logs().count("engineEnvOpen", "exclusive mode"), 1u);
}

}  // namespace
}  // namespace zebtest
