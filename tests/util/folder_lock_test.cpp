// The recovery lock of a folder across real processes, and the no-replace
// move.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/child.h"
#include "support/isolation.h"
#include "util/folder_lock.h"
#include "util/place_file.h"
#include "util/zebutil.h"

namespace {

namespace fs = std::filesystem;
using zebutil::FolderLock;

// args: folder, "shared" or "exclusive". Holds the lock until told to go.
ZEBTEST_CHILD(holdFolderLock) {
  FolderLock lock(args.at(0).c_str());
  // Anything but the exact word "shared" selects the exclusive mode.
  const auto mode = args.at(1) == "shared" ? FolderLock::Mode::Shared : FolderLock::Mode::Exclusive;
  // The answer goes out only after the attempt, so a parent that has read "held" can rely on the
  // lock being taken. Every result other than Held, a timeout included, is reported as "refused".
  zebtest::tellParent(lock.lock(mode, 0) == FolderLock::Result::Held ? "held" : "refused");
  zebtest::hearParent();
  return 0;
}

// The extra "db" level matters: the lock file is created next to the folder, so it lands inside
// the temporary folder as "db.recovery.lock".
std::string folder() {
  const std::string dir = zebtest::makeTempDir("locked") + "/db";
  fs::create_directory(dir);
  return dir;
}

TEST(FolderLockTest, LivesBesideTheFolder) {
  // A trailing slash is dropped before the suffix is added. Otherwise two spellings of one folder
  // would lead to two lock files, and their holders would not exclude each other.
  EXPECT_EQ(FolderLock::lockPathFor("/a/b/db/"), "/a/b/db.recovery.lock");
  EXPECT_EQ(FolderLock::lockPathFor("/a/b/db"), "/a/b/db.recovery.lock");
  EXPECT_EQ(FolderLock::lockPathFor(""), "");
  const std::string dir = folder();
  FolderLock lock(dir.c_str());
  ASSERT_EQ(lock.lock(FolderLock::Mode::Shared, 0), FolderLock::Result::Held);
  // lstat looks at the entry itself, so the mode checked is not that of a link's target.
  struct stat st;
  ASSERT_EQ(lstat((dir + ".recovery.lock").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(FolderLockTest, SharedOpensExcludeARecoveryUntilTheyEnd) {
  const std::string dir = folder();
  // Reading the child's answer before going on fixes the order: the lock is held before the next
  // process tries.
  auto reader = zebtest::ChildProcess::start("holdFolderLock", {dir, "shared"});
  ASSERT_EQ(reader.readLine(), "held");
  auto second = zebtest::ChildProcess::start("holdFolderLock", {dir, "shared"});
  EXPECT_EQ(second.readLine(), "held");
  FolderLock recovery(dir.c_str());
  // TimedOut, unlike Unavailable, means that the lock file could be used but others still held it.
  EXPECT_EQ(recovery.lock(FolderLock::Mode::Exclusive, 50), FolderLock::Result::TimedOut);
  reader.writeLine("go");
  EXPECT_EQ(reader.wait(), 0);
  // A holder that dies releases its lock with it.
  second.kill(SIGKILL);
  second.wait();
  // The object that timed out is used again, so a timeout must leave it fit for another try. Both
  // holders have been waited for by now, which leaves the limit of 5000 as slack.
  EXPECT_EQ(recovery.lock(FolderLock::Mode::Exclusive, 5000), FolderLock::Result::Held);
  auto opener = zebtest::ChildProcess::start("holdFolderLock", {dir, "shared"});
  EXPECT_EQ(opener.readLine(), "refused");
  // A refused child still goes on to hearParent, so it needs its line before the wait.
  opener.writeLine("go");
  EXPECT_EQ(opener.wait(), 0);
  recovery.unlock();
  EXPECT_FALSE(recovery.held());
}

TEST(FolderLockTest, PlantedLockFilesAreNotUsed) {
  const std::string linked = folder();
  const std::string victim = zebtest::makeTempDir("victim") + "/file";
  std::ofstream(victim) << "keep";
  fs::create_symlink(victim, linked + ".recovery.lock");
  FolderLock throughLink(linked.c_str());
  EXPECT_EQ(throughLink.lock(FolderLock::Mode::Exclusive, 0), FolderLock::Result::Unavailable);
  // The refusal says why, and says it again on a later try.
  EXPECT_EQ(throughLink.failure().describe(), "open: " + linked + ".recovery.lock is a symbolic link");
  EXPECT_EQ(throughLink.lock(FolderLock::Mode::Shared, 0), FolderLock::Result::Unavailable);
  EXPECT_EQ(throughLink.failure().describe(), "open: " + linked + ".recovery.lock is a symbolic link");
  const std::string foreign = folder();
  std::ofstream(foreign + ".recovery.lock") << "";
  // Giving a file away takes root; without it the ASSERT ends the test here.
  ASSERT_EQ(chown((foreign + ".recovery.lock").c_str(), 54321, 54321), 0);
  FolderLock others(foreign.c_str());
  EXPECT_EQ(others.lock(FolderLock::Mode::Shared, 0), FolderLock::Result::Unavailable);
  EXPECT_EQ(others.failure().describe(), "open: " + foreign + ".recovery.lock is owned by user 54321");
  // Four bytes are the "keep" written above, so neither refused attempt emptied or extended the
  // link's target.
  EXPECT_EQ(fs::file_size(victim), 4u);
  FolderLock usable(folder().c_str());
  EXPECT_EQ(usable.lock(FolderLock::Mode::Shared, 0), FolderLock::Result::Held);
  // failure() converts to true when there is no failure to tell.
  EXPECT_TRUE(usable.failure());
}

TEST(FolderLockTest, PlaceFileNeverReplaces) {
  const std::string dir = folder();
  std::ofstream(dir + "/from") << "new";
  std::ofstream(dir + "/to") << "old";
  EXPECT_FALSE(zebutil::placeFile((dir + "/from").c_str(), (dir + "/to").c_str()));
  // The same source is used after the refusal, so this also shows that the refused move left
  // "from" in place.
  EXPECT_TRUE(zebutil::placeFile((dir + "/from").c_str(), (dir + "/free").c_str()));
  EXPECT_FALSE(fs::exists(dir + "/from"));
  std::ifstream in(dir + "/to");
  std::string old;
  in >> old;
  EXPECT_EQ(old, "old");
}

TEST(FolderLockTest, NamesInSharedFoldersCarryTheUserId) {
  const std::string priv = zebtest::makeTempDir("private");
  // chmod sets the exact bits whatever the umask is. With 0700 no suffix is needed; with 01777,
  // where every user may create entries, user 1000 would get "-1000".
  ASSERT_EQ(chmod(priv.c_str(), 0700), 0);
  EXPECT_EQ(zebutil::sharedFolderNameSuffix(priv.c_str()), "");
  const std::string shared = zebtest::makeTempDir("shared");
  ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
  EXPECT_EQ(zebutil::sharedFolderNameSuffix(shared.c_str()), "-" + std::to_string(geteuid()));
}

}  // namespace
