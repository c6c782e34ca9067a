// The client layer over the real shared library: busy writers are waited
// for (up to the busy timeout) instead of failing, failures say why, typed
// values round-trip through the store as their documented texts.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <zebsdk/client.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/child.h"

namespace {

namespace zc = zebsdk::client;
using zc::ErrorKind;
using zc::Store;
using zc::StoreOptions;
using zebtest::ChildProcess;

constexpr int32_t kBusy = -30778;      // MDBX_BUSY
constexpr int32_t kNotFound = -30798;  // MDBX_NOTFOUND

Store openStore(std::chrono::milliseconds busyTimeout = std::chrono::milliseconds(300)) {
  StoreOptions options;
  options.busyTimeout = busyTimeout;
  return Store::open(zc::HostServices(), options);
}

// Holds the store's write transaction until told to let go.
ZEBTEST_CHILD(holdWriter) {
  Store store = openStore();
  if (!store) return 2;
  zc::WriteTxn txn = store.beginWrite("client_store_hold");
  if (!txn) return 3;
  zebtest::tellParent("holding");
  zebtest::hearParent();
  txn.abort();
  zebtest::tellParent("released");
  zebtest::hearParent();
  return 0;
}

TEST(ClientStoreTest, WritesOfManyThreadsWaitForEachOtherInsteadOfFailing) {
  Store store = openStore(std::chrono::seconds(30));
  ASSERT_TRUE(store) << store.openError().message();
  constexpr int kThreads = 8, kWrites = 100;
  std::atomic<int> failed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&store, &failed, t] {
      for (int i = 0; i < kWrites; ++i) {
        if (!store.set("client_store_threads", std::to_string(t) + "/" + std::to_string(i), "v")) {
          ++failed;
          std::fprintf(stderr, "failed: %s\n", Store::lastError().message().c_str());
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(store.subDbKeys("client_store_threads")->size(), static_cast<size_t>(kThreads * kWrites));
}

TEST(ClientStoreTest, AnotherProcessesWriterIsBusyNotFailureAndIsWaitedFor) {
  ChildProcess child = ChildProcess::start("holdWriter");
  ASSERT_EQ(child.readLine(), "holding");

  // Fail at once: the answer is busy, with the engine's code.
  Store now = openStore(std::chrono::milliseconds(0));
  ASSERT_TRUE(now) << now.openError().message();
  // (This process's own maintenance thread may hold the writer for a
  // moment too: that is busy without the engine's code.)
  zc::Error e;
  for (int i = 0; i < 100 && e.engineCode != kBusy; ++i) {
    EXPECT_FALSE(now.set("client_store", "k", "v"));
    e = Store::lastError();
    EXPECT_EQ(e.kind, ErrorKind::Busy) << e.message();
  }
  EXPECT_EQ(e.engineCode, kBusy) << e.message();
  EXPECT_EQ(e.codeName(), "MDBX_BUSY");
  EXPECT_NE(e.message().find("busy"), std::string::npos);
  // A short wait that runs out says busy as well.
  now.setBusyTimeout(std::chrono::milliseconds(100));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(now.multiWrite("client_store", std::vector<std::pair<std::string, std::string>>{{"a", "1"}}));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
  EXPECT_EQ(Store::lastError().kind, ErrorKind::Busy);

  // A write that waits long enough gets through once the writer lets go.
  now.setBusyTimeout(std::chrono::seconds(60));
  std::thread release([&child] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    child.writeLine("go");
  });
  EXPECT_TRUE(now.set("client_store", "k", "v")) << Store::lastError().message();
  EXPECT_FALSE(Store::lastError());
  release.join();
  EXPECT_EQ(child.readLine(), "released");
  child.writeLine("end");
  EXPECT_EQ(child.wait(), 0);
  EXPECT_EQ(now.get("client_store", "k"), "v");
}

TEST(ClientStoreTest, AWriteOnTheThreadThatHoldsTheWriterFailsAtOnceAsBusy) {
  Store store = openStore(std::chrono::seconds(30));
  ASSERT_TRUE(store);
  zc::WriteTxn txn = store.beginWrite("client_store_txn");
  ASSERT_TRUE(txn);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(store.set("client_store_txn", "k", "v"));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << "waited for itself";
  EXPECT_EQ(Store::lastError().kind, ErrorKind::Busy);
  EXPECT_EQ(Store::lastError().engineCode, 0);  // this process's own writer
  EXPECT_TRUE(txn.commit());
  EXPECT_TRUE(store.set("client_store_txn", "k", "v"));
}

TEST(ClientStoreTest, FailuresSayWhy) {
  Store store = openStore();
  ASSERT_TRUE(store);
  EXPECT_FALSE(store.health());
  ASSERT_TRUE(store.set("client_store", "present", "1"));
  EXPECT_FALSE(Store::lastError());

  EXPECT_EQ(store.get("client_store", "absent"), std::nullopt);
  zc::Error e = Store::lastError();
  EXPECT_EQ(e.kind, ErrorKind::NotFound) << e.message();
  EXPECT_EQ(e.engineCode, kNotFound);
  EXPECT_EQ(e.codeName(), "MDBX_NOTFOUND");
  EXPECT_FALSE(e.codeText().empty());
  EXPECT_EQ(e.tag, "KMdTxn::value");

  EXPECT_EQ(store.get("client_store_never_written", "k"), std::nullopt);
  EXPECT_EQ(Store::lastError().kind, ErrorKind::NotFound);

  EXPECT_FALSE(store.set("client_store", std::string("a\0b", 3), "v"));
  EXPECT_EQ(Store::lastError().kind, ErrorKind::InvalidArgument);
  EXPECT_FALSE(store.multiWrite(
      "client_store", std::vector<std::pair<std::string, std::string>>{{"k", std::string("v\0", 2)}}));
  EXPECT_EQ(Store::lastError().kind, ErrorKind::InvalidArgument);

  Store none;
  EXPECT_FALSE(none.set("client_store", "k", "v"));
  EXPECT_EQ(Store::lastError().kind, ErrorKind::NotOpen);
  EXPECT_EQ(none.health().kind, ErrorKind::NotOpen);

  // Per thread: another thread's failure leaves this thread's answer.
  EXPECT_TRUE(store.set("client_store", "k", "v"));
  std::thread([&store] { EXPECT_EQ(store.get("client_store", "absent"), std::nullopt); }).join();
  EXPECT_FALSE(Store::lastError());
  // lastErrorCode is the thread's first storage error and never resets.
  EXPECT_NE(store.lastErrorCode(), 0);
}

// Opens with no place for any database folder: the store did not open.
ZEBTEST_CHILD(openNowhere) {
  const std::string blocker = std::string(std::getenv("HOME")) + "/not-a-folder";
  if (FILE* f = std::fopen(blocker.c_str(), "w")) std::fclose(f);
  setenv("XDG_CONFIG_HOME", blocker.c_str(), 1);
  setenv("TMPDIR", blocker.c_str(), 1);
  setenv("HOME", blocker.c_str(), 1);
  Store store = openStore();
  zebtest::tellParent(store ? "open" : "closed");
  zebtest::tellParent(zc::kindName(store.openError().kind));
  zebtest::tellParent(store.set("s", "k", "v") ? "written" : zc::kindName(Store::lastError().kind));
  // The SDK still names the folder its opening tried.
  zebtest::tellParent(store.dbPath() ? "path " + *store.dbPath() : zc::kindName(Store::lastError().kind));
  return 0;
}

// Opens the store as it is and says what it got.
ZEBTEST_CHILD(openAndTell) {
  Store store = openStore();
  zebtest::tellParent(store ? "open" : "closed");
  zebtest::tellParent(store.dbPath() ? "path " + *store.dbPath() : zc::kindName(Store::lastError().kind));
  return 0;
}

TEST(ClientStoreTest, AStoreThatDidNotOpenIsFalseAndSaysSo) {
  ChildProcess child = ChildProcess::start("openNowhere");
  EXPECT_EQ(child.readLine(), "closed");
  EXPECT_EQ(child.readLine(), "not open");
  EXPECT_EQ(child.readLine(), "not open");
  EXPECT_EQ(child.readLine(), "not open") << "dbPath of a store that did not open";
  EXPECT_EQ(child.wait(), 0);
}

// Another process recovering the folder (its recovery lock held
// exclusively) past the open's wait: the open gives up, the SDK still names
// the folder, the client layer gives no path. Waits the SDK's whole
// recovery bound (30 s).
TEST(ClientStoreTest, AnOpenThatOutwaitedAnotherRecoveryHasNoPath) {
  const std::string folder = std::string(std::getenv("XDG_CONFIG_HOME")) +
                             "/halvorn/tessaro/addons/data/win-i386/zebhub/zebsdkdb/zebsdkpriortydb";
  std::filesystem::create_directories(folder);
  const int fd = ::open((folder + ".recovery.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  ASSERT_EQ(::fcntl(fd, F_OFD_SETLK, &fl), 0);
  ChildProcess child = ChildProcess::start("openAndTell");
  EXPECT_EQ(child.readLine(std::chrono::seconds(120)), "closed");
  EXPECT_EQ(child.readLine(), "not open") << "dbPath of a store that did not open";
  EXPECT_EQ(child.wait(), 0);
  ::close(fd);
}

TEST(ClientStoreTest, TypedValuesRoundTripAsTheirTexts) {
  Store store = openStore();
  ASSERT_TRUE(store);
  const char* sub = "client_store_typed";
  EXPECT_TRUE(store.set(sub, "count", 42));
  EXPECT_TRUE(store.set(sub, "big", int64_t{-9000000000}));
  EXPECT_TRUE(store.set(sub, "flag", true));
  EXPECT_TRUE(store.set(sub, "ratio", 0.25));
  EXPECT_TRUE(store.set(sub, "names", std::vector<std::string>{"a", "b \"c\""}));
  EXPECT_TRUE(store.set(sub, "text", "plain"));  // a text stays a text

  EXPECT_EQ(store.get(sub, "count", 0), 42);
  EXPECT_EQ(store.get(sub, "big", int64_t{0}), -9000000000);
  EXPECT_EQ(store.get(sub, "flag", false), true);
  EXPECT_EQ(store.get(sub, "ratio", 0.0), 0.25);
  EXPECT_EQ(store.get(sub, "names", std::vector<std::string>{}), (std::vector<std::string>{"a", "b \"c\""}));
  EXPECT_EQ(store.get(sub, "text", "fallback"), "plain");

  // What zebcfg shows: the texts themselves.
  EXPECT_EQ(store.get(sub, "count"), "42");
  EXPECT_EQ(store.get(sub, "flag"), "true");
  EXPECT_EQ(store.get(sub, "ratio"), "0.25");
  EXPECT_EQ(store.get(sub, "names"), R"(["a","b \"c\""])");

  // Missing, or not in the type's encoding: the default.
  EXPECT_EQ(store.get(sub, "missing", 7), 7);
  EXPECT_EQ(Store::lastError().kind, ErrorKind::NotFound);
  EXPECT_EQ(store.get(sub, "text", 7), 7);
  EXPECT_EQ(Store::lastError().kind, ErrorKind::InvalidArgument);
  EXPECT_EQ(store.get(sub, "count", uint8_t{9}), uint8_t{42});
  EXPECT_EQ(store.get(sub, "big", int32_t{5}), 5);  // out of range
  EXPECT_EQ(store.get(sub, "missing", "fallback"), "fallback");
  EXPECT_FALSE(store.set(sub, "names", std::vector<std::string>{std::string("a\0b", 3)}));
  EXPECT_EQ(Store::lastError().kind, ErrorKind::InvalidArgument);
}

}  // namespace
