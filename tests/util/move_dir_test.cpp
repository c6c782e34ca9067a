// moveDir, and both moves on a file system that cannot rename without
// replacing (renameat2 answering EINVAL, through the system-call table):
// neither ever replaces an entry at the target, an empty folder included.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>

#include "file_helpers.h"
#include "support/isolation.h"
#include "util/syscalls_posix.h"
#include "util/zebutil.h"

namespace {

using zebtest::readFile;
using zebtest::writeFile;

int renameat2Unsupported(int, const char*, int, const char*, unsigned) {
  errno = EINVAL;
  return -1;
}

struct MoveCase {
  const char* name;
  std::function<void(const std::string& root)> setup;  // root/from and root/to as the case needs
  bool moved;
};

// What is at path: a folder and its file "inside", a file's bytes or
// "<missing>".
std::string stateOf(const std::string& path) {
  if (zebutil::isDirExist(path.c_str())) return "dir:" + readFile(path + "/inside");
  return readFile(path);
}

// A folder "from" holding the file "inside".
void makeFromDir(const std::string& root) {
  mkdir((root + "/from").c_str(), 0755);
  writeFile(root + "/from/inside", "I");
}

const MoveCase kDirCases[] = {
    {"to a free name: moved", makeFromDir, true},
    {"onto an empty folder: refused",
     [](const std::string& r) {
       makeFromDir(r);
       mkdir((r + "/to").c_str(), 0755);
     },
     false},
    {"onto a file: refused",
     [](const std::string& r) {
       makeFromDir(r);
       writeFile(r + "/to", "T");
     },
     false},
    {"a file is no folder: refused", [](const std::string& r) { writeFile(r + "/from", "F"); }, false},
    {"a missing folder: refused", [](const std::string&) {}, false},
};

void checkDirMoves(const char* how) {
  for (const MoveCase& c : kDirCases) {
    SCOPED_TRACE(std::string(how) + ": " + c.name);
    const std::string root = zebtest::makeTempDir("movedir");
    c.setup(root);
    const std::string from = root + "/from", to = root + "/to";
    const std::string fromBefore = stateOf(from), toBefore = stateOf(to);
    EXPECT_EQ(zebutil::moveDir(from.c_str(), to.c_str()).isOk(), c.moved);
    EXPECT_EQ(stateOf(from), c.moved ? "<missing>" : fromBefore);
    EXPECT_EQ(stateOf(to), c.moved ? fromBefore : toBefore);
  }
}

TEST(MoveDirTest, MovesAFolderNeverOntoAnExistingEntry) {
  checkDirMoves("renameat2");
  EXPECT_FALSE(zebutil::moveDir(nullptr, "/tmp/x"));
  EXPECT_FALSE(zebutil::moveDir("/tmp", nullptr));
}

TEST(MoveDirTest, WithoutRenameWithoutReplacingNothingIsReplacedEither) {
  zebutil::ScopedSyscall<zebutil::Syscalls::Renameat2> unsupported(zebutil::syscalls().renameat2,
                                                                   &renameat2Unsupported);
  checkDirMoves("no renameat2");
  // Files take the hard-link path there: moved to a free name, never onto
  // an existing file.
  const std::string root = zebtest::makeTempDir("movefile");
  writeFile(root + "/a", "A");
  writeFile(root + "/b", "B");
  EXPECT_FALSE(zebutil::moveFile((root + "/a").c_str(), (root + "/b").c_str()));
  EXPECT_EQ(readFile(root + "/b"), "B");
  EXPECT_TRUE(zebutil::moveFile((root + "/a").c_str(), (root + "/c").c_str()));
  EXPECT_EQ(readFile(root + "/a"), "<missing>");
  EXPECT_EQ(readFile(root + "/c"), "A");
}

}  // namespace
