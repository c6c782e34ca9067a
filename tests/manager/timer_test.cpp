// ZEBTimer with short periods. A stop that failed to cut a wait short would
// hang these tests against their one-hour periods (and fail by time-out).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <system_error>

#include "manager/zeb_timer.h"

namespace zebsdk {
namespace {

// Milliseconds, and far longer than the 30 seconds waitForRuns allows: a timer started with it
// gives its immediate run and no second one within a test.
constexpr int64_t kHour = 3600 * 1000;

// Tasks are plain functions: they talk to the test through these.
std::mutex gMutex;
std::condition_variable gChanged;
int gRuns = 0;
int gOtherRuns = 0;
bool gStopRequested = false;
ZEBTimer* gTimer = nullptr;
std::error_code gStopError;

void countRun() {
  std::lock_guard<std::mutex> lock(gMutex);
  ++gRuns;
  gChanged.notify_all();
}

void countOtherRun() {
  std::lock_guard<std::mutex> lock(gMutex);
  ++gOtherRuns;
}

// Returns false after 30 seconds instead of hanging. The count is tested under gMutex before any
// waiting, so runs counted before the call are seen too.
bool waitForRuns(int runs) {
  std::unique_lock<std::mutex> lock(gMutex);
  return gChanged.wait_for(lock, std::chrono::seconds(30), [&] { return gRuns >= runs; });
}

TEST(ZEBTimer, NullTaskDoesNotStart) {
  ZEBTimer timer;
  timer.start(10, nullptr);
  EXPECT_FALSE(timer.isRunning());
  timer.stop();
  timer.stop();
}

TEST(ZEBTimer, RunsAtOnceThenAfterEachPeriod) {
  for (int64_t period : {int64_t{0}, int64_t{1}, int64_t{5}}) {
    SCOPED_TRACE(period);
    gRuns = 0;
    ZEBTimer timer;
    timer.start(period, countRun);
    EXPECT_TRUE(timer.isRunning());
    EXPECT_TRUE(waitForRuns(3));
    timer.stop();
    EXPECT_FALSE(timer.isRunning());
  }
}

TEST(ZEBTimer, StopCutsALongWaitShort) {
  gRuns = 0;
  ZEBTimer timer;
  timer.start(kHour, countRun);
  ASSERT_TRUE(waitForRuns(1));
  // A second start while running changes nothing.
  timer.start(1, countOtherRun);
  timer.stop();
  // Read without gMutex, so stop() must have ended the worker before it returns.
  EXPECT_EQ(gRuns, 1);
  EXPECT_EQ(gOtherRuns, 0);
  // Stopped timers start again.
  timer.start(kHour, countRun);
  // gRuns was not reset, so 2 means the earlier run plus the first run after the restart.
  EXPECT_TRUE(waitForRuns(2));
}  // the destructor stops it

void runUntilStopRequested() {
  std::unique_lock<std::mutex> lock(gMutex);
  ++gRuns;
  gChanged.notify_all();
  gChanged.wait(lock, [] { return gStopRequested; });
}

TEST(ZEBTimer, StopDuringTheTaskBeginsNoNewWait) {
  gRuns = 0;
  ZEBTimer timer;
  timer.start(kHour, runUntilStopRequested);
  ASSERT_TRUE(waitForRuns(1));
  {
    std::lock_guard<std::mutex> lock(gMutex);
    // Set before stop() is called: the task returns only once the flag is true, so a stop() that
    // waits for the worker would otherwise never return.
    gStopRequested = true;
  }
  gChanged.notify_all();
  timer.stop();
  EXPECT_EQ(gRuns, 1);
}

void stopFromTheWorker() {
  try {
    gTimer->stop();
  } catch (const std::system_error& e) {
    std::lock_guard<std::mutex> lock(gMutex);
    gStopError = e.code();
  }
  // Counted last, so that gStopError is already stored when waitForRuns(1) lets the test read it.
  // The catch block has released gMutex by then, which matters because countRun locks it again and
  // it is not recursive.
  countRun();
}

TEST(ZEBTimer, StopOnTheWorkerThreadRaisesDeadlock) {
  gRuns = 0;
  ZEBTimer timer;
  gTimer = &timer;
  timer.start(kHour, stopFromTheWorker);
  ASSERT_TRUE(waitForRuns(1));
  EXPECT_EQ(gStopError, std::errc::resource_deadlock_would_occur);
  EXPECT_TRUE(timer.isRunning());
  timer.stop();
  EXPECT_FALSE(timer.isRunning());
}

void throwingTask() {
  // Counted before the throw, so reaching three runs proves the timer went on after at least two
  // exceptions.
  countRun();
  throw std::runtime_error("task failure");
}

TEST(ZEBTimer, ATaskThatThrowsKeepsTheTimerAlive) {
  gRuns = 0;
  ZEBTimer timer;
  timer.start(1, throwingTask);
  EXPECT_TRUE(waitForRuns(3));
  timer.stop();
}

#if defined(__linux__)
size_t threadsOfThisProcess() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// A stop leaves the worker's end to be joined later (a close does not wait
// for it): a program that opens and closes its store again and again keeps
// no more threads for it, as each start joins the workers that have ended,
// and a stopped timer never runs its task again.
TEST(ZEBTimer, WorkersLeftByStopsAreJoinedByLaterStarts) {
  const size_t before = threadsOfThisProcess();
  size_t most = 0;
  for (int cycle = 0; cycle < 300; ++cycle) {
    gRuns = 0;
    ZEBTimer timer;
    timer.start(kHour, countRun);
    ASSERT_TRUE(waitForRuns(1));
    timer.stop();
    EXPECT_FALSE(timer.isRunning());
    most = std::max(most, threadsOfThisProcess());
  }
  EXPECT_EQ(gRuns, 1);
  // Bounded by the workers still ending at any moment, not by the cycles.
  EXPECT_LT(most, before + 100);
}
#endif

}  // namespace
}  // namespace zebsdk
