// The client layer over the real shared library: busy writers are waited
// for (up to the busy timeout) instead of failing, failures say why, typed
// values round-trip through the store as their documented texts.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <zebsdk/client.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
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

// Declared defaults: shown while a key has no stored value, in this Store
// object only; reset brings them back; a refused read never looks like one.
TEST(ClientStoreTest, DeclaredDefaultsShowWhileNothingIsStoredAndAfterReset) {
  zc::Store store = zc::Store::open(zc::HostServices());
  ASSERT_TRUE(store.dbPath());
  ASSERT_TRUE(store.setDefaults("defaults", {{"theme", "light"}, {"size", "12"}}));
  ASSERT_TRUE(store.setDefaults("defaults", {{"theme", "dark"}}));  // replaces that key's default only

  struct Case {
    const char* key;
    std::optional<std::string> expected;
    bool isDefault;
  };
  const auto check = [&](const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.key);
      EXPECT_EQ(store.get("defaults", c.key), c.expected);
      EXPECT_EQ(store.isDefault("defaults", c.key), c.isDefault);
    }
  };
  check({{"theme", "dark", true}, {"size", "12", true}, {"undeclared", std::nullopt, true}});
  EXPECT_EQ(store.get<int>("defaults", "size", -1), 12);

  ASSERT_TRUE(store.set("defaults", "theme", "blue"));
  ASSERT_TRUE(store.set("defaults", "size", "14"));
  check({{"theme", "blue", false}, {"size", "14", false}});
  EXPECT_EQ(store.get<int>("defaults", "size", -1), 14);

  ASSERT_TRUE(store.reset("defaults", "theme"));
  ASSERT_TRUE(store.reset("defaults", "never_stored"));
  check({{"theme", "dark", true}, {"size", "14", false}, {"never_stored", std::nullopt, true}});

  // Another Store object (another program) declares its own.
  zc::Store other = zc::Store::open(zc::HostServices());
  EXPECT_EQ(other.get("defaults", "theme"), std::nullopt);
  EXPECT_TRUE(other.isDefault("defaults", "theme"));

  // A refused read is not "nothing stored".
  ASSERT_TRUE(store.setDefaults("", {{"k", "v"}}));
  EXPECT_EQ(store.get("", "k"), std::nullopt);
  EXPECT_FALSE(store.isDefault("", "k"));
  EXPECT_EQ(zc::Store::lastError().kind, zc::ErrorKind::InvalidArgument);
  ASSERT_TRUE(store.remove("defaults", "size"));
}

// A program that declares defaults at its start and ends: args are SUBDB,
// then KEY VALUE pairs, in one declaration. Tells "kept" when it was kept
// in the store, and whether that committed ("kept commit", "kept nothing").
ZEBTEST_CHILD(declareDefaults) {
  zc::Store store = zc::Store::open(zc::HostServices());
  if (!store || args.empty()) {
    zebtest::tellParent("no store");
    return 1;
  }
  // Opened first: the opening's own test write signals too.
  zc::ChangeWait commits(*store.dbPath());
  std::vector<std::pair<std::string, std::string>> pairs;
  for (size_t i = 1; i + 1 < args.size(); i += 2) pairs.emplace_back(args[i], args[i + 1]);
  bool kept = true;
  switch (pairs.size()) {  // one call, as a program makes it
    case 1:
      kept = store.setDefaults(args[0], {pairs[0]});
      break;
    case 2:
      kept = store.setDefaults(args[0], {pairs[0], pairs[1]});
      break;
    default:
      zebtest::tellParent("one or two pairs");
      return 1;
  }
  // The signal is written before the committing call returns: a commit's
  // is queued by now.
  const bool committed = commits.wait(std::chrono::milliseconds(0)) == zc::WaitEnd::Signalled;
  zebtest::tellParent(!kept ? "not kept" : committed ? "kept commit" : "kept nothing");
  return 0;
}

// Declared defaults outlive the program that declared them, in the store:
// another process reads what every program declared (the last declaration
// of a key stands), takes them in for its own get, and a start whose
// declaration did not change commits nothing.
TEST(ClientStoreTest, DeclaredDefaultsAreKeptInTheStoreAndAnUnchangedDeclarationCommitsNothing) {
  zc::Store store = zc::Store::open(zc::HostServices());
  ASSERT_TRUE(store.dbPath());
  using Map = std::map<std::string, std::string>;
  const struct Step {
    const char* what;
    std::vector<std::string> args;
    const char* told;
    Map kept;
  } steps[] = {
      {"first start",
       {"editor", "theme", "light", "size", "12"},
       "kept commit",
       {{"size", "12"}, {"theme", "light"}}},
      {"same again",
       {"editor", "size", "12", "theme", "light"},
       "kept nothing",
       {{"size", "12"}, {"theme", "light"}}},
      {"one changed",
       {"editor", "size", "14", "theme", "light"},
       "kept commit",
       {{"size", "14"}, {"theme", "light"}}},
      {"another program's key",
       {"editor", "font", "mono"},
       "kept commit",
       {{"font", "mono"}, {"size", "14"}, {"theme", "light"}}},
      {"that program again",
       {"editor", "font", "mono"},
       "kept nothing",
       {{"font", "mono"}, {"size", "14"}, {"theme", "light"}}},
      {"a name that holds the separator",
       {"edi:tor", "x", "1"},
       "kept commit",
       {{"font", "mono"}, {"size", "14"}, {"theme", "light"}}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    ChildProcess child = ChildProcess::start("declareDefaults", step.args);
    EXPECT_EQ(child.readLine(), step.told);
    EXPECT_EQ(child.wait(), 0);
    EXPECT_EQ(store.storedDefaults("editor"), std::optional<Map>(step.kept));
  }
  EXPECT_EQ(store.storedDefaults("edi:tor"), std::optional<Map>(Map{{"x", "1"}}));
  EXPECT_EQ(store.storedDefaults("never_declared"), std::optional<Map>(Map{}));

  // Not even the writer is asked for when nothing changed: a start while
  // another process holds it goes through at once.
  {
    ChildProcess holder = ChildProcess::start("holdWriter");
    ASSERT_EQ(holder.readLine(), "holding");
    Store busy = openStore(std::chrono::milliseconds(0));
    ASSERT_TRUE(busy);
    EXPECT_TRUE(busy.setDefaults("editor", {{"theme", "light"}, {"font", "mono"}}));
    EXPECT_FALSE(busy.setDefaults("editor", {{"theme", "light"}, {"font", "sans"}}));
    EXPECT_EQ(Store::lastError().kind, ErrorKind::Busy);
    EXPECT_EQ(busy.declaredDefault("editor", "font"), "sans");  // held in memory all the same
    holder.writeLine("go");
    EXPECT_EQ(holder.readLine(), "released");
    holder.writeLine("end");
    EXPECT_EQ(holder.wait(), 0);
  }
  EXPECT_EQ(store.storedDefaults("editor")->at("font"), "mono");

  // This Store declared none itself: get gives them once it takes them in;
  // its own declaration wins over the kept one.
  EXPECT_EQ(store.get("editor", "theme"), std::nullopt);
  ASSERT_TRUE(store.setDefaults("editor", {{"size", "16"}}));
  ASSERT_TRUE(store.loadDefaults("editor"));
  EXPECT_EQ(store.get("editor", "theme"), "light");
  EXPECT_EQ(store.get("editor", "size"), "16");
  EXPECT_EQ(store.storedDefaults("editor")->at("size"), "16");
  ASSERT_TRUE(store.set("editor", "theme", "dark"));
  EXPECT_EQ(store.get("editor", "theme"), "dark");
  EXPECT_FALSE(store.isDefault("editor", "theme"));
  ASSERT_TRUE(store.reset("editor", "theme"));
  EXPECT_EQ(store.get("editor", "theme"), "light");
  EXPECT_TRUE(store.isDefault("editor", "theme"));

  // One sub-database for them all, listed like any other; a sub-database
  // with only declared defaults is not made.
  const std::optional<std::vector<std::string>> names = store.subDbNames();
  ASSERT_TRUE(names);
  EXPECT_EQ(std::count(names->begin(), names->end(), std::string(zc::kDefaultsSubDb)), 1);
  EXPECT_EQ(std::count(names->begin(), names->end(), std::string("edi:tor")), 0);
  ASSERT_TRUE(store.dropSubDb(zc::kDefaultsSubDb));
  ASSERT_TRUE(store.dropSubDb("editor"));
}

// Encoded keys name their sub-database and key unambiguously.
TEST(ClientStoreTest, KeptDefaultKeysParseBackToTheirNameAndKey) {
  const struct {
    std::string subDb, key;
  } cases[] = {{"editor", "theme"}, {"a:b", ":c"}, {"1:x", ""}, {"x", "3:y:z"}, {std::string(12, 's'), "k"}};
  for (const auto& c : cases) {
    std::string subDb, key;
    ASSERT_TRUE(zc::parseDefaultsKey(zc::defaultsKey(c.subDb, c.key), &subDb, &key)) << c.subDb;
    EXPECT_EQ(subDb, c.subDb);
    EXPECT_EQ(key, c.key);
  }
  for (const char* bad : {"", "theme", ":x:y", "9:ab:c", "2:abc", "x1:ab:c", "1234567890:a:b"}) {
    std::string subDb, key;
    EXPECT_FALSE(zc::parseDefaultsKey(bad, &subDb, &key)) << bad;
  }
}
