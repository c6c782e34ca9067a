// PipeToFile: what goes into the pipe reaches the file whole, a writer is
// never left blocked when the file's writes fail (it writes several times
// the pipe's capacity after the first failure), and the drain ends once the
// writer is done even while a forked child still holds the writing end.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "file_helpers.h"
#include "support/isolation.h"
#include "util/pipe_to_file.h"
#include "util/syscalls_posix.h"
#include "util/zebutil.h"

namespace {

using zebutil::PipeToFile;

// Writes every byte into fd; false when the pipe refused one.
bool writeAllInto(int fd, const std::string& bytes) {
  size_t at = 0;
  while (at < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += static_cast<size_t>(n);
  }
  return true;
}

// Eight megabytes that differ everywhere: several times what a pipe holds.
std::string bigText() {
  std::string text(8u << 20, '\0');
  for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + (i * 7 + i / 4096) % 26);
  return text;
}

std::atomic<int> gRefusedWrites{0};
ssize_t refusingWrite(int, const void*, size_t) {
  gRefusedWrites.fetch_add(1);
  errno = ENOSPC;
  return -1;
}
ssize_t shortWrite(int fd, const void* data, size_t size) {
  return ::write(fd, data, size > 1000 ? 1000 : size);  // a file system that takes little at a time
}

class PipeToFileTest : public ::testing::Test {
 protected:
  void SetUp() override { root_ = zebtest::makeTempDir("pipetofile"); }
  std::string at(const std::string& name) const { return root_ + "/" + name; }
  std::string root_;
};

TEST_F(PipeToFileTest, EveryByteReachesAnOwnerOnlyFile) {
  const std::string text = bigText();
  for (const bool shortWrites : {false, true}) {
    SCOPED_TRACE(shortWrites ? "short writes" : "whole writes");
    const std::string target = at(shortWrites ? "short.dat" : "whole.dat");
    zebutil::ScopedSyscall<zebutil::Syscalls::Write> writes(
        zebutil::syscalls().write, shortWrites ? &shortWrite : zebutil::syscalls().write.load());
    PipeToFile out;
    std::string why;
    ASSERT_TRUE(out.start(target.c_str(), &why)) << why;
    ASSERT_TRUE(writeAllInto(out.writeHandle(), text));
    EXPECT_TRUE(out.finish(&why)) << why;
    EXPECT_TRUE(out.closeFile(&why)) << why;
    EXPECT_EQ(out.bytesWritten(), text.size());
    EXPECT_TRUE(zebtest::readFile(target) == text);
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
}

TEST_F(PipeToFileTest, NothingThereIsEverOpenedOrReplaced) {
  const std::string file = at("taken.dat");
  zebtest::writeFile(file, "kept");
  const std::string link = at("link.dat");
  ASSERT_EQ(::symlink(at("elsewhere.dat").c_str(), link.c_str()), 0);
  for (const std::string& target : {file, link, root_}) {
    SCOPED_TRACE(target);
    PipeToFile out;
    std::string why;
    EXPECT_FALSE(out.start(target.c_str(), &why));
    EXPECT_FALSE(why.empty());
  }
  EXPECT_EQ(zebtest::readFile(file), "kept");
  EXPECT_FALSE(zebutil::isFileExist(at("elsewhere.dat").c_str()));
}

TEST_F(PipeToFileTest, AFailedFileWriteNeverBlocksTheWriter) {
  const std::string target = at("refused.dat");
  const std::string text = bigText();
  gRefusedWrites = 0;
  zebutil::ScopedSyscall<zebutil::Syscalls::Write> refusing(zebutil::syscalls().write, &refusingWrite);
  PipeToFile out;
  std::string why;
  ASSERT_TRUE(out.start(target.c_str(), &why)) << why;
  // Once the drain stopped reading, the pipe would fill and this would
  // block for good.
  EXPECT_TRUE(writeAllInto(out.writeHandle(), text));
  EXPECT_FALSE(out.finish(&why));
  EXPECT_NE(why.find("write the copy"), std::string::npos) << why;
  EXPECT_TRUE(out.closeFile(&why)) << why;
  EXPECT_EQ(gRefusedWrites.load(), 1) << "the drain kept writing after the first refusal";
  EXPECT_EQ(out.bytesWritten(), 0u);
}

TEST_F(PipeToFileTest, EndsWhileAForkedChildHoldsTheWritingEnd) {
  const std::string target = at("forked.dat");
  PipeToFile out;
  std::string why;
  ASSERT_TRUE(out.start(target.c_str(), &why)) << why;
  ASSERT_TRUE(writeAllInto(out.writeHandle(), "before the fork"));
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::sleep(60);  // holds its copy of the writing end
    ::_exit(0);
  }
  const auto start = std::chrono::steady_clock::now();
  const bool finished = out.finish(&why) && out.closeFile(&why);
  const auto waited = std::chrono::steady_clock::now() - start;
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  EXPECT_TRUE(finished) << why;
  EXPECT_LT(waited, std::chrono::seconds(30)) << "the drain waited for the child's end of the pipe";
  EXPECT_EQ(zebtest::readFile(target), "before the fork");
}

}  // namespace
