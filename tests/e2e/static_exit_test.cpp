// A host that keeps its store in a static object: the store shuts down while
// the static destructors run, after the main thread's thread-local objects
// are gone, and must still write its buffered values, take its final backup
// and leave the process with status 0 (under ASan: without a report).
#include <gtest/gtest.h>
#include <zebsdk/client.h>

#include <cstdio>
#include <string>

#include "e2e_host.h"

namespace zebtest {
namespace e2e {
namespace {

using zebsdk::client::Commit;
using zebsdk::client::HostServices;
using zebsdk::client::Store;

constexpr const char* kSub = "static_host";

// Failures of the shutdown reach the parent through stderr.
void logToStderr(std::string_view tag, int32_t line, std::string_view message) {
  std::fprintf(stderr, "static host log: %.*s:%d %.*s\n", static_cast<int>(tag.size()), tag.data(), line,
               static_cast<int>(message.size()), message.data());
}

Store& staticStore() {
  // Destroyed at exit, after main returned and the thread-local objects of
  // the main thread were destroyed.
  static Store store = Store::open(HostServices().onLog(logToStderr));
  return store;
}

// A static store made empty before the SDK is first used and opened later:
// every static object the SDK makes while it opens is younger than the
// store and, were it destroyed at exit like an ordinary one, would be gone
// before the store's shutdown uses it.
Store& lateStaticStore() {
  static Store store;
  return store;
}

int runStaticHost(Store& store) {
  if (!store || !store.dbPath()) {
    tellParent("no store");
    return 3;
  }
  // One write committed now, one left buffered for the shutdown's flush.
  const bool ok = store.set(kSub, "immediate", "one") && store.set(kSub, "deferred", "two", Commit::Deferred);
  tellParent(ok ? "written" : "write failed");
  // Returning ends the process through exit(): the store goes with the
  // static objects.
  return ok ? 0 : 4;
}

ZEBTEST_CHILD(staticStoreHost) {
  return runStaticHost(staticStore());
}

ZEBTEST_CHILD(lateStaticStoreHost) {
  Store& store = lateStaticStore();
  store = Store::open(HostServices().onLog(logToStderr));
  return runStaticHost(store);
}

class StaticStoreExitTest : public ::testing::TestWithParam<const char*> {};

TEST_P(StaticStoreExitTest, StaticStoreShutsDownWithItsFlushAndFinalBackup) {
  ASSERT_FALSE(exists(dataFile(suiteBakDir())));
  auto child = ChildProcess::start(GetParam(), {}, exeCopyNamed("tessaro"));
  EXPECT_EQ(child.readLine(), "written");
  EXPECT_EQ(child.wait(), 0);

  // The final backup of the shutdown, taken with the buffered value flushed.
  EXPECT_TRUE(isRegularFile(dataFile(suiteBakDir())));
  Host next = Host::start("tessaro");
  EXPECT_EQ(next.get(kSub, "immediate"), "one");
  EXPECT_EQ(next.get(kSub, "deferred"), "two") << next.logDump();
  EXPECT_EQ(next.quit(), 0);
}

INSTANTIATE_TEST_SUITE_P(Hosts, StaticStoreExitTest,
                         ::testing::Values("staticStoreHost", "lateStaticStoreHost"),
                         [](const ::testing::TestParamInfo<const char*>& row) {
                           return std::string(row.param);
                         });

}  // namespace
}  // namespace e2e
}  // namespace zebtest
