// Host sessions with threads of their own: the last release while the
// maintenance thread waits out its period, and resetters that answer on
// another thread, twice, late, or never.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "e2e/e2e_host.h"

namespace zebtest {
namespace e2e {
namespace {

constexpr const char* kFactoryEvent = "zebhub_factory_config_acquire";
// Far below the maintenance period (60 s): a release that waited for the
// period would miss it.
constexpr auto kPrompt = std::chrono::seconds(30);

TEST(E2eSessionThreads, LastReleaseWhileTheMaintenanceThreadWaitsEndsPromptly) {
  IConfigHandler* h = openHandler();
  ASSERT_TRUE(h->setValue("prefs", "queued", "q", false, 0));
  // The maintenance thread made its first run at once and now waits.
  auto released = std::async(std::launch::async, [] { deleteZEBHandlerCallback(); });
  ASSERT_EQ(released.wait_for(kPrompt), std::future_status::ready);

  IConfigHandler* next = openHandler();
  Buffer buffer;
  EXPECT_TRUE(next->getValue("prefs", "queued", buffer.get(), 0));
  EXPECT_EQ(buffer.str(), "q");
  auto again = std::async(std::launch::async, [next] {
    next->uninit();
    deleteZEBHandlerCallback();
  });
  ASSERT_EQ(again.wait_for(kPrompt), std::future_status::ready);
}

class FalseVerifier : public IFactoryConfigVerifier {
 public:
  bool verify() override { return false; }
};

// Calls back on a thread of its own, when told to, as often as told.
class ThreadResetter : public IFactoryConfigResetter {
 public:
  void reset(FactoryConfigResetCallback done) override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++calls_;
    done_ = done;
  }
  int calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  // Calls back outcome on a new thread and waits for it.
  void answer(bool outcome) {
    FactoryConfigResetCallback done;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done = done_;
    }
    ASSERT_NE(done, nullptr);
    std::thread t([done, outcome] { done(outcome); });
    t.join();
  }

 private:
  std::mutex mutex_;
  int calls_ = 0;
  FactoryConfigResetCallback done_ = nullptr;
};

bool fetch(IConfigHandler* h, int32_t* state, std::string* value = nullptr) {
  Buffer buffer;
  const bool ok = h->getFactoryConfig("factory", "model", buffer.get(), state, 0);
  if (value) *value = buffer.str();
  return ok;
}

TEST(E2eSessionThreads, ResetAnsweredOnAnotherThreadServesLaterReads) {
  IConfigHandler* h = openHandler();
  ASSERT_TRUE(h->setValue("factory", "model", "z9", true, 0));
  FalseVerifier verifier;
  ThreadResetter resetter;
  h->setFactoryConfigVerifier(&verifier);
  h->setFactoryConfigResetter(&resetter);

  int32_t state = -1;
  EXPECT_FALSE(fetch(h, &state));
  EXPECT_EQ(state, 2);
  // Pending: every read asks again.
  EXPECT_FALSE(fetch(h, &state));
  EXPECT_EQ(resetter.calls(), 2);

  resetter.answer(true);
  std::string value;
  EXPECT_TRUE(fetch(h, &state, &value));
  EXPECT_EQ(state, 1);
  EXPECT_EQ(value, "z9");
  // Answered twice: the same outcome again, reported again.
  resetter.answer(true);
  EXPECT_TRUE(fetch(h, &state, &value));
  auto posts = ReportRecorder::instance().posts(kFactoryEvent);
  ASSERT_EQ(posts.size(), 3u);  // first read, then one per answer
  EXPECT_EQ(posts.back().field("reset_result"), "2");
  EXPECT_EQ(resetter.calls(), 2);

  deleteZEBHandlerCallback();
  // An answer after the handler is gone finds nothing to tell.
  resetter.answer(false);
  EXPECT_EQ(ReportRecorder::instance().posts(kFactoryEvent).size(), 3u);
}

TEST(E2eSessionThreads, ResetterThatNeverAnswersBlocksNothing) {
  IConfigHandler* h = openHandler();
  FalseVerifier verifier;
  ThreadResetter silent;
  h->setFactoryConfigVerifier(&verifier);
  h->setFactoryConfigResetter(&silent);
  std::vector<std::thread> readers;
  for (int i = 0; i < 4; ++i) {
    readers.emplace_back([h] {
      for (int j = 0; j < 5; ++j) {
        int32_t state = -1;
        EXPECT_FALSE(fetch(h, &state));
        EXPECT_EQ(state, 2);
      }
    });
  }
  for (auto& t : readers) t.join();
  EXPECT_EQ(silent.calls(), 20);
  EXPECT_TRUE(h->setValue("prefs", "k", "v", true, 0));
  auto released = std::async(std::launch::async, [] { deleteZEBHandlerCallback(); });
  ASSERT_EQ(released.wait_for(kPrompt), std::future_status::ready);
}

// Host threads write while others ask for backups; the last backup then
// rebuilds a damaged database with everything written before it.
TEST(E2eSessionThreads, BackupsTakenBetweenConcurrentWritersRestoreEveryKey) {
  IConfigHandler* h = openHandler();
  constexpr int kWriters = 4;
  constexpr int kKeys = 25;
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([h, w] {
      for (int k = 0; k < kKeys; ++k) {
        const std::string key = "w" + std::to_string(w) + "k" + std::to_string(k);
        // A write that meets another writer of the process fails at once.
        while (!h->setValue("prefs", key.c_str(), key.c_str(), true, 0)) std::this_thread::yield();
      }
    });
  }
  threads.emplace_back([h] {
    for (int i = 0; i < 5; ++i) h->backupNow();
  });
  for (auto& t : threads) t.join();
  h->backupNow();
  deleteZEBHandlerCallback();

  writeBytes(dataFile(priorityDir()), std::string(64 * 1024, '\x11'));
  Host suite = Host::start("tessaro");
  ASSERT_EQ(suite.dbName(), priorityDir());
  for (int w = 0; w < kWriters; ++w) {
    for (int k = 0; k < kKeys; ++k) {
      const std::string key = "w" + std::to_string(w) + "k" + std::to_string(k);
      EXPECT_EQ(suite.get("prefs", key), key);
    }
  }
  EXPECT_EQ(suite.quit(), 0);
}

}  // namespace
}  // namespace e2e
}  // namespace zebtest
