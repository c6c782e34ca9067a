// The writer-preferring reader/writer lock of the Windows build. Portable
// code: the script also builds this program natively under ThreadSanitizer.
#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

#include "check.h"
#include "util/rw_mutex.h"

namespace {

using zebutil::RwMutex;

// Waits until a writer is queued: from then on new readers are refused.
void awaitQueuedWriter(RwMutex& mu) {
  while (mu.try_lock_shared()) {
    mu.unlock_shared();
    std::this_thread::yield();
  }
}

ZW_CASE(waiting_writer_stops_new_readers) {
  RwMutex mu;
  mu.lock_shared();
  std::atomic<bool> written{false};
  std::thread writer([&] {
    std::unique_lock<RwMutex> guard(mu);
    written = true;
  });
  awaitQueuedWriter(mu);
  ZW_CHECK(!written.load());
  ZW_CHECK(!mu.try_lock());
  // A second reader would starve the writer; it must wait its turn.
  std::atomic<bool> lateReaderIn{false};
  std::thread lateReader([&] {
    std::shared_lock<RwMutex> guard(mu);
    ZW_CHECK(written.load());
    lateReaderIn = true;
  });
  mu.unlock_shared();
  writer.join();
  lateReader.join();
  ZW_CHECK(written.load());
  ZW_CHECK(lateReaderIn.load());
  ZW_CHECK(mu.try_lock());
  ZW_CHECK(!mu.try_lock_shared());
  mu.unlock();
  ZW_CHECK(mu.try_lock_shared());
  ZW_CHECK(mu.try_lock_shared());  // readers share
  mu.unlock_shared();
  mu.unlock_shared();
}

ZW_CASE(writers_exclusive_under_load) {
  RwMutex mu;
  int value = 0;          // guarded by mu
  int activeReaders = 0;  // guarded by a mutex of its own
  std::mutex readersMu;
  std::atomic<bool> overlap{false};
  constexpr int kWriters = 4;
  constexpr int kReaders = 4;
  constexpr int kRounds = 2000;
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        std::unique_lock<RwMutex> guard(mu);
        {
          std::lock_guard<std::mutex> g(readersMu);
          if (activeReaders != 0) overlap = true;
        }
        const int seen = value;
        value = seen + 1;
      }
    });
  }
  for (int r = 0; r < kReaders; ++r) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        std::shared_lock<RwMutex> guard(mu);
        {
          std::lock_guard<std::mutex> g(readersMu);
          ++activeReaders;
        }
        const int a = value;
        const int b = value;
        if (a != b) overlap = true;
        std::lock_guard<std::mutex> g(readersMu);
        --activeReaders;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  ZW_CHECK(!overlap.load());
  ZW_CHECK_EQ(value, kWriters * kRounds);
}

}  // namespace
