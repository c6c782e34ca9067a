// zebcfg watch as a real child process on this test's private profile: the
// test changes the store through its own handler and reads zebcfg's lines.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zebsdk/client.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// Starts the zebcfg binary as a child process, changes the store from this process and checks the
// lines and exit status the child gives back. Zebcfg owns the child and the read ends of its two
// pipes, and line() cuts the incoming bytes into lines under a deadline. Where a test expects
// change lines, the order matters: fill the store, start the child, wait for its notice with
// startWatch(), change the store, read the line, and signal and reap the child last.
extern char** environ;

namespace {

using zebsdk::client::HostServices;
using zebsdk::client::Store;

constexpr auto kDeadline = std::chrono::seconds(30);

// zebcfg with its standard output and standard error on pipes.
class Zebcfg {
 public:
  explicit Zebcfg(const std::vector<std::string>& args) {
    int out[2], err[2];
    if (::pipe(out) != 0 || ::pipe(err) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // The actions run in the child in this order: the write ends must become descriptors 1 and 2
    // before the originals are closed.
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    for (int fd : {out[0], out[1], err[0], err[1]}) posix_spawn_file_actions_addclose(&actions, fd);
    std::vector<std::string> all{ZEBCFG_EXE};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    // posix_spawn returns an error number; resetting pid_ then keeps started() false and the
    // destructor from signalling.
    if (posix_spawn(&pid_, ZEBCFG_EXE, &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    // The parent's write ends are closed by now; while one stayed open, reading would never reach
    // end of file after the child exits.
    out_ = out[0];
    err_ = err[0];
  }
  Zebcfg(const Zebcfg&) = delete;
  Zebcfg& operator=(const Zebcfg&) = delete;
  // A child already reaped has pid_ -1 and is left alone. Any other is killed and reaped here, so
  // a test that stops early leaves no process behind.
  ~Zebcfg() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    for (int fd : {out_, err_})
      if (fd >= 0) ::close(fd);
  }

  bool started() const { return pid_ > 0; }
  // One line without its newline; "<timeout>" or "<eof>" otherwise.
  std::string outLine() { return line(out_, &outBuf_); }
  std::string errLine() { return line(err_, &errBuf_); }
  // Call before wait(): reaping sets pid_ to -1, and kill() with -1 addresses every process the
  // caller may signal.
  void signal(int sig) { ::kill(pid_, sig); }
  // The exit status, or 128 + signal.
  int wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    // A child that dies of SIGTERM (15) gives 143, so it cannot pass for one that handled the
    // signal and exited 0.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  // The exit status, or -1 when the child is still running after limit.
  int waitFor(std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
      int status = 0;
      const pid_t done = ::waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      // The deadline is checked after waitpid, so a child that has ended is still seen at the
      // limit. On -1, pid_ stays set for the destructor.
      if (std::chrono::steady_clock::now() >= until) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  // Starts with what line() read ahead, then reads until end of file, so it blocks while the child
  // holds the pipe: call it after wait().
  std::string restOfOut() {
    std::string rest = outBuf_;
    char chunk[4096];
    for (ssize_t n; (n = ::read(out_, chunk, sizeof chunk)) > 0;) rest.append(chunk, static_cast<size_t>(n));
    return rest;
  }

 private:
  // One read may bring several lines or part of one; what follows the first newline stays in the
  // buffer for the next call.
  static std::string line(int fd, std::string* buffer) {
    const auto until = std::chrono::steady_clock::now() + kDeadline;
    for (;;) {
      const size_t nl = buffer->find('\n');
      if (nl != std::string::npos) {
        std::string l = buffer->substr(0, nl);
        buffer->erase(0, nl + 1);
        return l;
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return "<timeout>";
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[4096];
      const ssize_t n = ::read(fd, chunk, sizeof chunk);
      if (n <= 0) return "<eof>";
      buffer->append(chunk, static_cast<size_t>(n));
    }
  }

  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
  std::string outBuf_;
  std::string errBuf_;
};

class ZebcfgWatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    store_ = Store::open(HostServices());
    ASSERT_TRUE(store_.dbPath());
  }
  void TearDown() override { store_.close(); }
  // Starts zebcfg watch and waits until it has taken its baseline.
  static void startWatch(Zebcfg& z) {
    ASSERT_TRUE(z.started());
    // A change made before this notice could become part of the baseline and print no line.
    const std::string notice = z.errLine();
    ASSERT_EQ(notice.rfind("zebcfg: watching ", 0), 0u) << notice;
  }
  Store store_;
};

class ZebcfgWatchSignalTest : public ZebcfgWatchTest, public ::testing::WithParamInterface<int> {};

TEST_P(ZebcfgWatchSignalTest, PrintsOneLinePerChangeAndASignalEndsItCleanly) {
  ASSERT_TRUE(store_.set("prefs", "a", "1"));
  Zebcfg z({"watch", "prefs", "--interval", "20"});
  startWatch(z);
  ASSERT_TRUE(store_.set("prefs", "b", "two words"));
  // Reading each line before the next change keeps two changes from falling into one poll.
  EXPECT_EQ(z.outLine(), R"({"subdb":"prefs","key":"b","value":"two words"})");
  ASSERT_TRUE(store_.set("prefs", "a", "\xff"));  // not UTF-8
  EXPECT_EQ(z.outLine(), R"({"subdb":"prefs","key":"a","value":{"hex":"ff"}})");
  ASSERT_TRUE(store_.dropSubDb("prefs"));
  // Dropping the sub-database is reported as one null line per key it held, a before b.
  EXPECT_EQ(z.outLine(), R"({"subdb":"prefs","key":"a","value":null})");
  EXPECT_EQ(z.outLine(), R"({"subdb":"prefs","key":"b","value":null})");
  z.signal(GetParam());
  EXPECT_EQ(z.wait(), 0);
  EXPECT_EQ(z.restOfOut(), "");
  EXPECT_EQ(z.errLine(), "<eof>");  // nothing more on standard error
}

INSTANTIATE_TEST_SUITE_P(Signals, ZebcfgWatchSignalTest, ::testing::Values(SIGINT, SIGTERM));

// An interval far beyond the deadline: only a pushed commit brings the line.
// With a directory planted at the notification file's name it says so and
// polls.
TEST_F(ZebcfgWatchTest, CommitsArePushedAndAnUnusableNotificationFileFallsBackToPolling) {
  const std::string signal = *store_.dbPath() + ".notify";
  {
    Zebcfg z({"watch", "prefs", "--interval", "3600000"});
    ASSERT_TRUE(z.started());
    EXPECT_EQ(z.errLine(), "zebcfg: watching \"prefs\" as commits are signalled; Ctrl-C ends");
    ASSERT_TRUE(store_.set("prefs", "pushed", "1"));
    EXPECT_EQ(z.outLine(), R"({"subdb":"prefs","key":"pushed","value":"1"})");
    z.signal(SIGINT);
    EXPECT_EQ(z.wait(), 0);
  }
  std::filesystem::remove(signal);
  ASSERT_TRUE(std::filesystem::create_directory(signal));
  Zebcfg z({"watch", "prefs", "--interval", "20"});
  startWatch(z);
  EXPECT_NE(z.errLine().find("change notification unavailable at " + signal), std::string::npos);
  ASSERT_TRUE(store_.set("prefs", "polled", "1"));
  EXPECT_EQ(z.outLine(), R"({"subdb":"prefs","key":"polled","value":"1"})");
  z.signal(SIGINT);
  EXPECT_EQ(z.wait(), 0);
  std::filesystem::remove(signal);
}

TEST_F(ZebcfgWatchTest, WatchesOnlyTheNamedKeys) {
  Zebcfg z({"watch", "prefs", "k1", "k2", "--interval", "20"});
  startWatch(z);
  // Written first on purpose: if it were reported, its line would come before the one for k2.
  ASSERT_TRUE(store_.set("prefs", "other", "x"));
  ASSERT_TRUE(store_.set("prefs", "k2", "y"));
  EXPECT_EQ(z.outLine(), R"({"subdb":"prefs","key":"k2","value":"y"})");
  z.signal(SIGINT);
  EXPECT_EQ(z.wait(), 0);
  EXPECT_EQ(z.restOfOut(), "");
}

// The tests delete and overwrite files below this path, so it must be the folder the SDK uses
// under XDG_CONFIG_HOME; remove_all on a path that does not exist reports no error.
std::string priorityDbDir() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  return std::string(config ? config : "") +
         "/halvorn/tessaro/addons/data/win-i386/zebhub/zebsdkdb/zebsdkpriortydb";
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST_F(ZebcfgWatchTest, AStoreRemovedUnderTheWatchIsToldAndEndsIt) {
  ASSERT_TRUE(store_.set("prefs", "a", "1"));
  Zebcfg z({"watch", "prefs", "--interval", "20"});
  startWatch(z);
  std::filesystem::remove_all(priorityDbDir());
  const std::string line = z.errLine();
  EXPECT_TRUE(contains(line, "was removed or replaced")) << line;
  EXPECT_EQ(z.wait(), 3);
}

TEST_F(ZebcfgWatchTest, ASignalEndsTheWatchEvenWhileAPollIsStuckInsideTheSdk) {
  ASSERT_TRUE(store_.set("prefs", "a", "1"));
  // Every poll of a missing key makes the SDK log a line, which --verbose
  // writes to standard error; nobody reads it, so once the pipe is full a
  // poll stays stuck in the SDK's log callback.
  Zebcfg z({"--verbose", "watch", "prefs", "missing", "--interval", "1"});
  // startWatch() would read standard error and so drain the pipe this test needs full.
  ASSERT_TRUE(z.started());
  std::this_thread::sleep_for(std::chrono::seconds(3));
  z.signal(SIGTERM);
  const auto started = std::chrono::steady_clock::now();
  const int status = z.waitFor(std::chrono::seconds(20));
  EXPECT_EQ(status, 0) << "-1: still running after 20 s";
  // Generous on a loaded machine: the watch waits 0.8 s for the poll.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

TEST(ZebcfgWatchDamaged, AWatchOnAStoreThatDoesNotOpenExitsThreeWithTheReason) {
  {
    Store store = Store::open(HostServices());
    ASSERT_TRUE(store.set("prefs", "a", "1"));
  }
  // Every page after the three meta pages overwritten.
  const std::string file = priorityDbDir() + "/mdbx.dat";
  const auto size = std::filesystem::file_size(file);
  {
    std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(3 * 4096);
    const std::string garbage(size - 3 * 4096, '\xa5');
    f.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
  }
  Zebcfg z({"watch", "prefs", "--interval", "20"});
  ASSERT_TRUE(z.started());
  const std::string line = z.errLine();
  EXPECT_EQ(line.rfind("zebcfg: watch: refused: the store is not open", 0), 0u) << line;
  EXPECT_EQ(z.wait(), 3);
}

// zebcfg restore, another process, puts a backup in place of the data file:
// a waiter on the store's changes wakes, and the next read finds the
// backup's values. (No watcher can have the store open meanwhile: restore
// refuses a store open in another process.)
TEST(ZebcfgWatchRestore, ARestoreByZebcfgWakesAWaiterOfAnotherProcess) {
  std::string folder;
  {
    Store store = Store::open(HostServices());
    ASSERT_TRUE(store.dbPath());
    folder = *store.dbPath();
    ASSERT_TRUE(store.set("prefs", "a", "backed up"));
    ASSERT_EQ(store.backupNow(), zebsdk::client::BackupResult::Done);
    ASSERT_TRUE(store.set("prefs", "a", "after the backup"));
  }
  const std::string signal = zebsdk::client::changeSignalPath(folder);
  zebsdk::client::ChangeWait wait(folder);
  ASSERT_TRUE(wait.pushed());
  Zebcfg restore({"restore", "bak"});
  ASSERT_TRUE(restore.started());
  const std::string out = restore.restOfOut();
  ASSERT_EQ(restore.wait(), 0) << out;
  // The files were renamed before zebcfg returned: the wake is queued.
  EXPECT_EQ(wait.wait(std::chrono::milliseconds(0)), zebsdk::client::WaitEnd::Signalled);
  // The signal was written after the backup took the data file's name (the
  // wake a wait that sees no rename, as on Windows, gets), not only by
  // zebcfg's own session before the restore.
  struct stat data {
  }, written{};
  ASSERT_EQ(::stat((folder + "/mdbx.dat").c_str(), &data), 0);
  ASSERT_EQ(::stat(signal.c_str(), &written), 0);
  EXPECT_GE(std::make_pair(written.st_mtim.tv_sec, written.st_mtim.tv_nsec),
            std::make_pair(data.st_ctim.tv_sec, data.st_ctim.tv_nsec));
  Store store = Store::open(HostServices());
  EXPECT_EQ(store.get("prefs", "a"), "backed up");
}

TEST_F(ZebcfgWatchTest, UsageErrorsExitTwo) {
  const std::vector<std::vector<std::string>> cases = {
      {"watch"}, {"watch", ""}, {"watch", "prefs", "--interval", "0"}, {"watch", "prefs", "--interval", "x"}};
  for (const auto& args : cases) {
    Zebcfg z(args);
    ASSERT_TRUE(z.started());
    EXPECT_EQ(z.wait(), 2) << args.back();
  }
}

}  // namespace
