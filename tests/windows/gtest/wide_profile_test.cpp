// The DLL in a profile folder named with Cyrillic and CJK letters, as many
// Windows users' folders are: the engine here has no UTF-16 entry points, so
// every path beyond ASCII reaches it in its short form. Suite programs write,
// back up, quit, and a later run reads everything back from the same files,
// found by their UTF-16 names.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "e2e/e2e_host.h"
#include "wide_profile.h"

namespace zebtest {
namespace e2e {
namespace {

static const bool kWide = requestWideProfile();

std::wstring wide(const std::string& utf8) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, nullptr, 0);
  std::wstring out(static_cast<size_t>(n > 0 ? n - 1 : 0), L'\0');
  if (n > 1) MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, out.data(), n);
  return out;
}

// Looked up by the UTF-16 name, not through any code under test.
bool isFileByWideName(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(wide(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

TEST(WideProfile, SuiteRunsWriteBackUpAndReadBackBeyondAscii) {
  ASSERT_TRUE(kWide);
  ASSERT_NE(
      priorityDir().find("\xD0\x9F\xD1\x80\xD0\xBE\xD1\x84\xD0\xB8\xD0\xBB\xD1\x8C \xE7\x94\xA8\xE6\x88\xB7"),
      std::string::npos)
      << priorityDir();
  const std::string value = "\xD0\xB7\xD0\xBD\xD0\xB0\xD1\x87\xD0\xB5\xD0\xBD\xD0\xB8\xD0\xB5 \xE5\x80\xBC";
  {
    Host host = Host::start("tessaro");
    EXPECT_EQ(host.dbName(), priorityDir()) << host.logDump();
    ASSERT_TRUE(host.set("prefs", "colour", "teal")) << host.logDump();
    ASSERT_TRUE(host.set("prefs", "wide", value));
    ASSERT_TRUE(host.queue("prefs", "queued", "q"));
    host.backupNow();
    EXPECT_EQ(host.quit(), 0);
  }
  EXPECT_TRUE(isFileByWideName(dataFile(priorityDir())));
  EXPECT_TRUE(isFileByWideName(dataFile(suiteBakDir())));

  Host again = Host::start("tessaro");
  EXPECT_EQ(again.dbName(), priorityDir());
  EXPECT_EQ(again.get("prefs", "colour"), "teal");
  EXPECT_EQ(again.get("prefs", "wide"), value);
  EXPECT_EQ(again.get("prefs", "queued"), "q");
  EXPECT_EQ(again.quit(), 0);
}

TEST(WideProfile, DamagedDataFileIsRestoredFromTheBackupBeyondAscii) {
  {
    Host host = Host::start("tessaro");
    ASSERT_TRUE(host.set("prefs", "colour", "teal")) << host.logDump();
    host.backupNow();
    EXPECT_EQ(host.quit(), 0);
  }
  ASSERT_TRUE(isFileByWideName(dataFile(suiteBakDir())));
  // Garbage over the whole meta area: no meta page survives.
  writeBytes(dataFile(priorityDir()), std::string(64 * 1024, '\x5a'));

  Host again = Host::start("tessaro");
  EXPECT_EQ(again.get("prefs", "colour"), "teal") << again.logDump();
  EXPECT_EQ(again.quit(), 0);
}

}  // namespace
}  // namespace e2e
}  // namespace zebtest
