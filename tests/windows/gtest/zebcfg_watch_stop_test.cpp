// zebcfg watch on Windows: Ctrl-Break (what a console sends a process group)
// ends the watch through its console handler, exit 0, and the store is given
// back for the next process (under Wine the engine's exclusive mode would
// keep it otherwise).
#include <windows.h>

#include <gtest/gtest.h>

#include "zebcfg_runner.h"

namespace zebcfgtest {
namespace {

TEST(ZebcfgWatchOnWindows, CtrlBreakEndsTheWatchAndGivesTheStoreBack) {
  // Console events travel within one console: the watch shares this
  // process's (made here when the test runs without one).
  DWORD mode = 0;
  if (!GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode)) AllocConsole();
  const Profile p = Profile::fresh("watch");
  ASSERT_EQ(run(p, {"set", "app", "k", "v"}).status, 0);
  Running watch(p, {"watch", "app"});
  // A guard against a watch that never starts, not a time limit.
  for (int i = 0; i < 600 && !contains(watch.errSoFar(), "zebcfg: watching"); ++i) Sleep(50);
  ASSERT_TRUE(contains(watch.errSoFar(), "zebcfg: watching")) << watch.errSoFar();
  ASSERT_TRUE(watch.sendCtrlBreak()) << "GenerateConsoleCtrlEvent: error " << GetLastError();
  const Result r = watch.wait();
  EXPECT_EQ(r.status, 0) << describe(r);
  EXPECT_EQ(r.out, "") << "no change was made while it watched";
  EXPECT_EQ(run(p, {"get", "app", "k"}).out, "v\n") << "the watch gave the store back";
}

}  // namespace
}  // namespace zebcfgtest
