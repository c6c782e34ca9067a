// The deep check in its helper process: a verdict only from the helper's
// pipe (a crash, a hang or an exit without a line is "damaged"), a host's
// signal settings never reach the helper, damage the engine's open passes
// is found, and a whole verdict is recorded for one state of the file only.
#if !defined(_WIN32)  // the stand-in helpers are shell scripts
#include "storage/deep_check.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "storage_test_util.h"
#include "support/page_damage.h"
#include "util/folder_lock.h"
#include "util/helper_process.h"
#include "util/zebutil.h"

namespace {

const std::string kPattern = "<deep-check-pattern-77a0>";

class DeepCheckTest : public zebtest::StorageTest {
 protected:
  void SetUp() override {
    StorageTest::SetUp();
    zebsdk::setCheckHelperPath(ZEBTEST_CHECK_HELPER);
  }
  void TearDown() override {
    zebsdk::setCheckHelperPath(ZEBTEST_CHECK_HELPER);
    StorageTest::TearDown();
  }
  void seed(int pairs) {
    open();
    for (int i = 0; i < pairs; ++i)
      ASSERT_TRUE(put("t", ("k" + std::to_string(i)).c_str(), zebtest::patternedValue(i, kPattern).c_str()));
    db_.reset();
  }
  // A stand-in helper: a shell script of body.
  std::string script(const std::string& name, const std::string& body) {
    const std::string path = dir_ + "/../" + name;
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    ::chmod(path.c_str(), 0700);
    return path;
  }
};

TEST_F(DeepCheckTest, OnlyAVerdictLineFromTheHelperCountsAsWhole) {
  seed(10);
  struct Case {
    const char* name;
    std::string body;
    zebsdk::DeepCheck::Result expected;
  };
  const Case cases[] = {
      {"says whole", "echo whole 7 >&3", zebsdk::DeepCheck::Result::Whole},
      {"exits 0 without a word", "exit 0", zebsdk::DeepCheck::Result::Damaged},
      {"crashes", "kill -SEGV $$", zebsdk::DeepCheck::Result::Damaged},
      {"hangs", "exec sleep 30", zebsdk::DeepCheck::Result::Damaged},
      {"says damaged", "echo damaged meta page 0 bad >&3", zebsdk::DeepCheck::Result::Damaged},
      {"writes nonsense", "echo whale >&3", zebsdk::DeepCheck::Result::Damaged},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zebsdk::setCheckHelperPath(script("stand-in", c.body));
    const zebsdk::DeepCheck check = zebsdk::runDeepCheck(dir_, 500);
    EXPECT_EQ(check.result, c.expected) << check.reason;
  }
  zebsdk::setCheckHelperPath(dir_ + "/../no-such-helper");
  const zebsdk::DeepCheck missing = zebsdk::runDeepCheck(dir_);
  EXPECT_EQ(missing.result, zebsdk::DeepCheck::Result::Unavailable);
  EXPECT_NE(missing.reason.find("is missing"), std::string::npos) << missing.reason;
}

// A host that ignores SIGCHLD (its children are reaped by the system) and
// blocks or ignores the signals the helper may die of.
TEST_F(DeepCheckTest, TheHostsSignalSettingsNeitherReachTheHelperNorHideItsVerdict) {
  seed(10);
  struct sigaction ignore {
  }, oldChld{}, oldTerm{};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGCHLD, &ignore, &oldChld);
  ::sigaction(SIGTERM, &ignore, &oldTerm);
  sigset_t blocked, old;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGSEGV);
  sigaddset(&blocked, SIGBUS);
  ::pthread_sigmask(SIG_BLOCK, &blocked, &old);
  EXPECT_TRUE(zebsdk::runDeepCheck(dir_).whole());
  // The helper gets SIGTERM at its default: it ends at once, no verdict.
  zebsdk::setCheckHelperPath(script("terminated", "kill -TERM $$\necho whole 1 >&3"));
  EXPECT_TRUE(zebsdk::runDeepCheck(dir_, 5000).damaged());
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ::sigaction(SIGTERM, &oldTerm, nullptr);
  ::sigaction(SIGCHLD, &oldChld, nullptr);
}

TEST_F(DeepCheckTest, FindsWhatTheEnginesOpenPasses) {
  struct Case {
    const char* name;
    void (*damage)(const std::string& file);
  };
  const Case cases[] = {
      {"data pages of a sub-database",
       [](const std::string& file) { EXPECT_GT(zebtest::damagePagesHolding(file, kPattern), 0); }},
      {"meta page 0 zeroed",
       [](const std::string& file) {
         std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
         const std::string zeros(4096, '\0');
         f.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
       }},
      {"both transaction ids of meta page 1 changed",
       [](const std::string& file) {
         std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
         f.seekp(4096 + 20 + 8);
         f.put('\x7f');
         f.seekp(4096 + 20 + 176 + 1);
         f.put('\x7e');
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dir_);
    seed(60);
    ASSERT_TRUE(zebsdk::runDeepCheck(dir_).whole());
    c.damage(dir_ + "/mdbx.dat");
    const zebsdk::DeepCheck check = zebsdk::runDeepCheck(dir_);
    EXPECT_TRUE(check.damaged()) << check.reason;
  }
}

TEST_F(DeepCheckTest, AWholeVerdictIsRecordedForOneStateOfTheFileOnly) {
  seed(10);
  const zebsdk::DeepCheck first = zebsdk::deepCheckOnce(dir_, 0);
  ASSERT_TRUE(first.whole()) << first.reason;
  EXPECT_FALSE(first.recorded);
  EXPECT_TRUE(zebsdk::deepCheckOnce(dir_, 0).recorded);
  // Another transaction id than the one recorded: checked again.
  EXPECT_FALSE(zebsdk::deepCheckOnce(dir_, 999).recorded);
  // A commit changes the file: checked again, then recorded for the new state.
  open();
  ASSERT_TRUE(put("t", "k0", "changed"));
  db_.reset();
  EXPECT_FALSE(zebsdk::deepCheckOnce(dir_, 0).recorded);
  EXPECT_TRUE(zebsdk::deepCheckOnce(dir_, 0).recorded);
  // Damage is never recorded, and a recorded verdict of the old file does
  // not serve the damaged one.
  ASSERT_GT(zebtest::damagePagesHolding(dir_ + "/mdbx.dat", kPattern), 0);
  for (int i = 0; i < 2; ++i) {
    const zebsdk::DeepCheck check = zebsdk::deepCheckOnce(dir_, 0);
    EXPECT_TRUE(check.damaged()) << check.reason;
    EXPECT_FALSE(check.recorded);
  }
}

// A verdict follows a step of this process's own (the engine's open moving
// the file's times, a test write's commit) and nothing else: not a commit
// more than the step claims, not a change made before the step began.
TEST_F(DeepCheckTest, ARecordFollowsOnlyTheStepItWasCarriedAcross) {
  struct Case {
    const char* name;
    bool changedBefore;  // the file rewritten by something else before the step
    bool touched;        // the step moves the file's times without a commit
    int commits;         // commits made during the step
    uint64_t claimed;    // commits the step says it made
    bool followed;
  };
  const Case cases[] = {
      {"an open that moves the file's times", false, true, 0, 0, true},
      {"a test write's commit", false, false, 1, 1, true},
      {"another commit during the step", false, false, 2, 1, false},
      {"a commit the step does not claim", false, false, 1, 0, false},
      {"a change before the step", true, true, 0, 0, false},
  };
  seed(10);
  const std::string data = dir_ + "/mdbx.dat";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    open();
    ASSERT_TRUE(zebsdk::deepCheckOnce(dir_, db_->recentTxnid()).whole());
    ASSERT_TRUE(zebsdk::deepCheckOnce(dir_, db_->recentTxnid()).recorded);
    if (c.changedBefore) {
      std::fstream f(data, std::ios::in | std::ios::out | std::ios::binary);
      char byte = 0;
      f.seekg(5000);
      f.get(byte);
      f.seekp(5000);
      f.put(byte);
    }
    {
      zebsdk::VerdictCarry carry(dir_);
      EXPECT_EQ(carry.serves(), !c.changedBefore);
      if (c.touched) {
        // What the engine's first open does: the file's size set to itself,
        // which moves its times.
        const std::string stamp = zebutil::fileStamp(data.c_str());
        ASSERT_EQ(::truncate(data.c_str(), static_cast<off_t>(std::filesystem::file_size(data))), 0);
        ASSERT_NE(zebutil::fileStamp(data.c_str()), stamp);
      }
      for (int i = 0; i < c.commits; ++i)
        ASSERT_TRUE(put("t", "k0", (std::string(c.name) + std::to_string(i)).c_str()));
      carry.follow(db_->recentTxnid(), c.claimed);
    }
    EXPECT_EQ(zebsdk::deepCheckOnce(dir_, db_->recentTxnid()).recorded, c.followed);
    db_.reset();
  }
}

// A start's own step on the file (its open, its test write) carries a
// recorded verdict across: a step that commits once is recorded for the
// file it left (written over in place), one that changed nothing leaves the
// record file as it was, and a commit of someone else between the two
// moves the id past the step's and the next start checks again.
TEST_F(DeepCheckTest, AStepOfTheStartsOwnCarriesTheVerdictAcross) {
  struct Case {
    const char* name;
    uint64_t ownCommits;    // made by the step, and told to follow
    uint64_t otherCommits;  // made beside it, not told
    bool recordRewritten;
    bool nextCheckRecorded;
  };
  const Case cases[] = {
      {"a step that changed nothing", 0, 0, false, true},
      {"a step that committed once", 1, 0, true, true},
      {"another commit beside the step", 1, 1, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    seed(10);
    open();
    ASSERT_TRUE(zebsdk::deepCheckOnce(dir_, db_->recentTxnid()).whole());
    db_.reset();
    {
      // The open sets the file's size (and so its times), as a start's does.
      zebsdk::VerdictCarry carry(dir_);
      ASSERT_TRUE(carry.serves());
      open();
      carry.follow(db_->recentTxnid(), 0);
    }
    const std::string record = zebsdk::checkRecordPath(dir_);
    struct stat before {};
    ASSERT_EQ(::stat(record.c_str(), &before), 0);
    {
      zebsdk::VerdictCarry carry(dir_);
      ASSERT_TRUE(carry.serves());
      const uint64_t start = db_->recentTxnid();
      for (uint64_t i = 0; i < c.ownCommits + c.otherCommits; ++i)
        ASSERT_TRUE(put("t", ("step" + std::to_string(i)).c_str(), c.name));
      ASSERT_EQ(db_->recentTxnid(), start + c.ownCommits + c.otherCommits);
      carry.follow(db_->recentTxnid(), c.ownCommits);
    }
    struct stat after {};
    ASSERT_EQ(::stat(record.c_str(), &after), 0);
    const bool untouched = after.st_ino == before.st_ino && after.st_mtim.tv_sec == before.st_mtim.tv_sec &&
                           after.st_mtim.tv_nsec == before.st_mtim.tv_nsec;
    EXPECT_EQ(untouched, !c.recordRewritten);
    EXPECT_EQ(zebsdk::deepCheckOnce(dir_, db_->recentTxnid()).recorded, c.nextCheckRecorded);
    db_.reset();
  }
}

// A process that holds the check lock and never lets go (stopped, say) does
// not keep another from its check: it waits briefly, then checks alone.
TEST_F(DeepCheckTest, AHolderOfTheCheckLockThatNeverLetsGoIsNotWaitedForLong) {
  seed(10);
  zebutil::FolderLock held(dir_.c_str(), ".check.lock");
  ASSERT_EQ(held.lock(zebutil::FolderLock::Mode::Exclusive, 0), zebutil::FolderLock::Result::Held);
  const auto start = std::chrono::steady_clock::now();
  const zebsdk::DeepCheck check = zebsdk::deepCheckOnce(dir_, 0);
  EXPECT_TRUE(check.whole()) << check.reason;
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15)) << "waited for the holder";
  // Not recorded without the lock: the holder may be writing the record.
  EXPECT_FALSE(zebsdk::deepCheckOnce(dir_, 0).recorded);
}

// The check's cost, printed for docs/reliability.md (not a timed test: it
// asserts nothing about time). Run with --gtest_also_run_disabled_tests.
TEST_F(DeepCheckTest, DISABLED_CostPerMiB) {
  open();
  int written = 0;
  for (const int mib : {1, 8, 32}) {
    for (; written < mib * 640; ++written)  // about 1.6 KiB per pair
      ASSERT_TRUE(put("t", ("k" + std::to_string(written)).c_str(),
                      zebtest::patternedValue(written, kPattern).c_str()));
    const uint64_t bytes = zebutil::getFileSize((dir_ + "/mdbx.dat").c_str());
    for (int round = 0; round < 5; ++round) {
      const auto start = std::chrono::steady_clock::now();
      const zebsdk::DeepCheck check = zebsdk::runDeepCheck(dir_);
      const double ms =
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
      ASSERT_TRUE(check.whole()) << check.reason;
      std::printf("deep check: file %.1f MiB, %.2f ms, %.2f ms per MiB\n",
                  static_cast<double>(bytes) / 1048576.0, ms, ms * 1048576.0 / static_cast<double>(bytes));
    }
  }
  zebsdk::setCheckHelperPath(script("spawn-only", "echo whole 1 >&3"));
  for (int round = 0; round < 5; ++round) {
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(zebsdk::runDeepCheck(dir_).whole());
    std::printf("spawn of a helper that only answers: %.2f ms\n",
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
}

}  // namespace
#endif
