// zebutil's file and folder operations against real files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "file_helpers.h"
#include "support/isolation.h"
#include "util/zebutil.h"
#include "util/zebutil_space.h"

namespace {

using zebtest::modeOf;
using zebtest::readFile;
using zebtest::writeFile;

// Each test works in a new folder of its own, so fixed names such as "file" or "dir" cannot meet
// those of another test; at() turns such a name into a full path.
class FileOpsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The mode checks below need a known umask: 022 clears the write bits of group and others, so
    // a folder asked for with 0777 comes out as 0755.
    umask(022);
    root_ = zebtest::makeTempDir("fileops");
  }
  std::string at(const std::string& name) const { return root_ + "/" + name; }

  std::string root_;
};

TEST_F(FileOpsTest, ExistenceTellsDirectoriesFromEverythingElse) {
  writeFile(at("file"), "x");
  mkdir(at("dir").c_str(), 0755);
  writeFile(at("ro"), "x");
  // Without any permission bits the file still counts as existing: looking up its status needs
  // search permission on the folder, not read permission on the file.
  chmod(at("ro").c_str(), 0);
  mkfifo(at("fifo").c_str(), 0600);
  symlink(at("file").c_str(), at("link-to-file").c_str());
  symlink(at("dir").c_str(), at("link-to-dir").c_str());
  symlink(at("nowhere").c_str(), at("dangling").c_str());
  writeFile(at("файл-日本語"), "x");

  struct Case {
    std::string name;
    bool dir;
    bool file;
  };
  // Whatever exists and is no directory counts as a file, the fifo included. Links are judged by
  // what they lead to, so the dangling one is neither. The last name goes through a regular file
  // as if it were a folder, so it cannot be resolved.
  const std::vector<Case> cases = {
      {"file", false, true},         {"dir", true, false},
      {"ro", false, true},           {"fifo", false, true},
      {"link-to-file", false, true}, {"link-to-dir", true, false},
      {"dangling", false, false},    {"missing", false, false},
      {"файл-日本語", false, true},  {"file/below-a-file", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(zebutil::isDirExist(at(c.name).c_str()), c.dir) << c.name;
    EXPECT_EQ(zebutil::isFileExist(at(c.name).c_str()), c.file) << c.name;
  }
  EXPECT_FALSE(zebutil::isDirExist(nullptr));
  EXPECT_FALSE(zebutil::isFileExist(nullptr));
}

// Success means that a folder was made: a path that already exists gives false, be it a folder or
// a file, and so does one that would have to pass through a file.
TEST_F(FileOpsTest, MkpathCreatesOnlyWhatIsMissingAndAbsolute) {
  writeFile(at("file"), "x");
  mkdir(at("existing").c_str(), 0755);
  struct Case {
    std::string path;  // relative to the test folder unless it starts with '!'
    bool expected;
  };
  const std::vector<Case> cases = {
      {"x/y/z", true},          {"single", true},    {"trailing/slash/", true}, {"dup//sep", true},
      {"日本/語", true},        {"existing", false}, {"file", false},           {"file/sub", false},
      {"!relative/dir", false}, {"!", false},
  };
  for (const Case& c : cases) {
    // The marker is cut off, so "!relative/dir" is passed as a relative path and "!" alone as the
    // empty string.
    std::string path = c.path[0] == '!' ? c.path.substr(1) : at(c.path);
    EXPECT_EQ(zebutil::mkpath(path.c_str()).isOk(), c.expected) << c.path;
    if (c.expected) {
      EXPECT_TRUE(zebutil::isDirExist(path.c_str())) << c.path;
      EXPECT_EQ(modeOf(path), 0755) << c.path;
    }
  }
  // The parent made on the way to x/y/z has the same mode as the last folder.
  EXPECT_EQ(modeOf(at("x")), 0755);
  // The refused relative path must not have left its first part in the working directory either.
  EXPECT_FALSE(zebutil::isDirExist("relative"));
  EXPECT_EQ(readFile(at("file")), "x");
  EXPECT_FALSE(zebutil::mkpath(nullptr));
}

TEST_F(FileOpsTest, DeleteFileRemovesOnlyNonDirectories) {
  writeFile(at("file"), "x");
  mkdir(at("dir").c_str(), 0755);
  symlink(at("dir").c_str(), at("link-to-dir").c_str());
  EXPECT_TRUE(zebutil::deleteFile(at("file").c_str()));
  EXPECT_FALSE(zebutil::isFileExist(at("file").c_str()));
  // Deleting a name that is already gone is a failure, not a silent success.
  EXPECT_FALSE(zebutil::deleteFile(at("file").c_str()));
  EXPECT_FALSE(zebutil::deleteFile(at("dir").c_str()));
  EXPECT_TRUE(zebutil::isDirExist(at("dir").c_str()));
  // A link is an entry of its own: it goes, its directory stays.
  EXPECT_TRUE(zebutil::deleteFile(at("link-to-dir").c_str()));
  EXPECT_TRUE(zebutil::isDirExist(at("dir").c_str()));
  EXPECT_FALSE(zebutil::deleteFile(nullptr));
}

TEST_F(FileOpsTest, MoveFileNeverReplacesItsTarget) {
  writeFile(at("a"), "A");
  writeFile(at("b"), "B");
  EXPECT_FALSE(zebutil::moveFile(at("a").c_str(), at("b").c_str()));
  EXPECT_EQ(readFile(at("a")), "A");
  EXPECT_EQ(readFile(at("b")), "B");

  EXPECT_TRUE(zebutil::moveFile(at("a").c_str(), at("c").c_str()));
  EXPECT_EQ(readFile(at("a")), "<missing>");
  EXPECT_EQ(readFile(at("c")), "A");

  mkdir(at("dir").c_str(), 0755);
  EXPECT_FALSE(zebutil::moveFile(at("missing").c_str(), at("d").c_str()));
  // Only the source's type can fail this one, as "d" is free: directories are not moved.
  EXPECT_FALSE(zebutil::moveFile(at("dir").c_str(), at("d").c_str()));
  EXPECT_FALSE(zebutil::isDirExist(at("d").c_str()));
  EXPECT_FALSE(zebutil::moveFile(nullptr, at("d").c_str()));
  EXPECT_FALSE(zebutil::moveFile(at("c").c_str(), nullptr));
  EXPECT_EQ(readFile(at("c")), "A");
}

TEST_F(FileOpsTest, CopyFileReplacesTheTargetWithAPrivateCopy) {
  // Several chunks and a ragged end.
  std::string big(3 * 65536 + 7, '\0');
  // The bytes run 7, 38, 69 and so on, repeating only after 256, so a chunk written a few bytes
  // off would show in the comparison.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31 + 7);
  writeFile(at("src"), big);
  // The old target is twice as long as the source, 393230 bytes against 196615, so a tail left
  // over from it would be noticed.
  writeFile(at("dst"), std::string(big.size() * 2, 'o'));
  // Neither the old target nor the source has mode 0600 (the umask leaves the source at 0644), so
  // the 0600 expected below must come from the copy itself.
  chmod(at("dst").c_str(), 0644);
  ASSERT_TRUE(zebutil::copyFile(at("src").c_str(), at("dst").c_str()));
  EXPECT_EQ(readFile(at("dst")), big);
  EXPECT_EQ(modeOf(at("dst")), 0600);
  EXPECT_EQ(readFile(at("src")), big);

  // New target; and a link planted at the target is replaced, not followed.
  writeFile(at("victim"), "keep");
  symlink(at("victim").c_str(), at("planted").c_str());
  EXPECT_TRUE(zebutil::copyFile(at("src").c_str(), at("new").c_str()));
  EXPECT_EQ(modeOf(at("new")), 0600);
  EXPECT_TRUE(zebutil::copyFile(at("src").c_str(), at("planted").c_str()));
  // Reading "planted" would give the new bytes even if the copy had gone through the link; only
  // the unchanged victim shows that the link was replaced.
  EXPECT_EQ(readFile(at("victim")), "keep");
  EXPECT_EQ(readFile(at("planted")), big);

  // Onto itself: the content survives.
  EXPECT_TRUE(zebutil::copyFile(at("src").c_str(), at("src").c_str()));
  EXPECT_EQ(readFile(at("src")), big);
}

TEST_F(FileOpsTest, CopyFileFailuresLeaveTheTarget) {
  writeFile(at("dst"), "old");
  mkdir(at("dir").c_str(), 0755);
  EXPECT_FALSE(zebutil::copyFile(at("missing").c_str(), at("dst").c_str()));
  EXPECT_FALSE(zebutil::copyFile(at("dir").c_str(), at("dst").c_str()));
  EXPECT_EQ(readFile(at("dst")), "old");
  // Here the source is good and the target is a directory, which must neither be replaced nor
  // filled.
  EXPECT_FALSE(zebutil::copyFile(at("dst").c_str(), at("dir").c_str()));
  EXPECT_TRUE(zebutil::isDirExist(at("dir").c_str()));
  // A missing parent folder is not created for the copy.
  EXPECT_FALSE(zebutil::copyFile(at("dst").c_str(), at("no-such-dir/x").c_str()));
  EXPECT_FALSE(zebutil::copyFile(nullptr, at("dst").c_str()));
  EXPECT_FALSE(zebutil::copyFile(at("dst").c_str(), nullptr));
  EXPECT_EQ(readFile(at("dst")), "old");
}

// The new file comes first and the name it takes over second. Unlike moveFile, an existing target
// is replaced, and afterwards the temporary name is gone.
TEST_F(FileOpsTest, ReplaceFileSwapsInTheNewFile) {
  writeFile(at("cur"), "old");
  writeFile(at("cur.tmp"), "new");
  ASSERT_TRUE(zebutil::replaceFile(at("cur.tmp").c_str(), at("cur").c_str()));
  EXPECT_EQ(readFile(at("cur")), "new");
  EXPECT_FALSE(zebutil::isFileExist(at("cur.tmp").c_str()));

  writeFile(at("fresh.tmp"), "first");
  // The target need not exist beforehand.
  EXPECT_TRUE(zebutil::replaceFile(at("fresh.tmp").c_str(), at("fresh").c_str()));
  EXPECT_EQ(readFile(at("fresh")), "first");

  EXPECT_FALSE(zebutil::replaceFile(at("missing").c_str(), at("cur").c_str()));
  EXPECT_EQ(readFile(at("cur")), "new");
  EXPECT_FALSE(zebutil::replaceFile(nullptr, at("cur").c_str()));
  EXPECT_FALSE(zebutil::replaceFile(at("cur").c_str(), nullptr));
}

TEST_F(FileOpsTest, FileSizeIsSixtyFourBitAndZeroForTheRest) {
  // This is 5368709243: the upper half is 1 and the lower 1073741947, so a size cut to 32 bits
  // would come back as the latter.
  const uint64_t huge = (5ull << 30) + 123;  // both 32-bit halves in use
  {
    int fd = open(at("sparse").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    // Extending by ftruncate sets the size without writing data, so on file systems with holes the
    // 5 GiB take hardly any disk space.
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(huge)), 0);
    close(fd);
  }
  writeFile(at("small"), "12345");
  writeFile(at("empty"), "");
  mkdir(at("dir").c_str(), 0755);
  EXPECT_EQ(zebutil::getFileSize(at("sparse").c_str()), huge);
  EXPECT_EQ(zebutil::getFileSize(at("small").c_str()), 5u);
  EXPECT_EQ(zebutil::getFileSize(at("empty").c_str()), 0u);
  // A directory has a size of its own in its status, yet 0 is expected. An empty file, a directory
  // and a missing path therefore look alike to the caller.
  EXPECT_EQ(zebutil::getFileSize(at("dir").c_str()), 0u);
  EXPECT_EQ(zebutil::getFileSize(at("missing").c_str()), 0u);
  EXPECT_EQ(zebutil::getFileSize(nullptr), 0u);
}

// The size of an open file (the engine's data file), as its growth and a
// block reservation past its end leave it: the reservation never moves it.
TEST_F(FileOpsTest, OpenFileSizeFollowsTheFileNotItsReservedBlocks) {
  const int fd = open(at("data").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(zebutil::openFileSize(fd), 0);
  ASSERT_EQ(write(fd, "0123456789", 10), 10);
  EXPECT_EQ(zebutil::openFileSize(fd), 10);
  ASSERT_EQ(ftruncate(fd, off_t{5} << 30), 0);  // past 32 bits
  EXPECT_EQ(zebutil::openFileSize(fd), int64_t{5} << 30);
  // The file shrinks to 4096 bytes first, so that the 1 MiB reservation reaches well past its end;
  // the size must still read 4096 afterwards.
  ASSERT_EQ(ftruncate(fd, 4096), 0);
  EXPECT_EQ(zebutil::reserveFileBlocks(fd, 1 << 20), 0);
  EXPECT_EQ(zebutil::openFileSize(fd), 4096);
  close(fd);
  // Failure is -1 here, not 0 as with getFileSize, so an empty open file can be told from a bad
  // descriptor.
  EXPECT_EQ(zebutil::openFileSize(fd), -1);  // no longer open
}

TEST(PathTextTest, NormalizePathUsesTheSlashOnly) {
  EXPECT_EQ(zebutil::pathSeparator(), '/');
  EXPECT_EQ(zebutil::normalizePath("D:/a\\b/c"), "D:/a/b/c");
  EXPECT_EQ(zebutil::normalizePath("\\\\srv\\share\\"), "//srv/share/");
  EXPECT_EQ(zebutil::normalizePath(""), "");
  EXPECT_EQ(zebutil::normalizePath(nullptr), "");
}

TEST(PathTextTest, CurrentTimeIsWallClockMilliseconds) {
  auto ms = [] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  // The value must lie between two readings of the system clock, both cut to whole milliseconds.
  // Equality is allowed because all three calls often fall into the same millisecond.
  int64_t before = ms();
  int64_t now = zebutil::getCurrentTimeMs();
  int64_t after = ms();
  EXPECT_LE(before, now);
  EXPECT_LE(now, after);
}

}  // namespace
