// What a host can rely on, checked by hosts that see only include/ and the
// shared library: a batch whose host object throws leaves nothing stored;
// every kind of host callback may call back into the SDK without a hang;
// buffered writes survive a normal exit; a WriteTxn may outlive its Store.
#include <gtest/gtest.h>
#include <zebsdk/client.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/child.h"
#include "support/host_fakes.h"

namespace {

using zebtest::Buffer;
using zebtest::ChildProcess;
using zebtest::HostArgs;
using zebtest::LogRecorder;
using zebtest::SettingsStore;

constexpr const char kSub[] = "host_contracts";

// Runs body on a thread of its own and ends the test process when it has not
// returned in time: a hang is the fault these tests look for, and a hung
// test must not wait for CTest's timeout.
template <typename Body>
void finishesInTime(const char* what, Body body, std::chrono::seconds limit = std::chrono::seconds(60)) {
  std::packaged_task<void()> task(body);
  std::future<void> done = task.get_future();
  std::thread runner(std::move(task));
  if (done.wait_for(limit) != std::future_status::ready) {
    std::fprintf(stderr, "HANG: %s did not return within %llds\n", what,
                 static_cast<long long>(limit.count()));
    std::fflush(stderr);
    std::_Exit(3);
  }
  runner.join();
  done.get();
}

IConfigHandler* openHandler(HostArgs& args) {
  IConfigHandler* handler = createZEBHandlerCallback();
  if (handler != nullptr) handler->init(&args);
  return handler;
}

std::string read(IConfigHandler* h, const char* key, bool* found = nullptr) {
  Buffer b;
  const bool ok = h->getValue(kSub, key, b.get(), 0);
  if (found) *found = ok;
  return ok ? b.str() : "(absent)";
}

// --- A batch stays whole when a host object throws ---------------------------

class ThrowingConfigs : public zebtest::Configs {
 public:
  ThrowingConfigs(std::initializer_list<std::pair<std::string, std::string>> pairs, std::string poison)
      : zebtest::Configs(pairs), poison_(std::move(poison)) {}
  const char* getValue(const char* key) override {
    if (key != nullptr && poison_ == key) throw std::runtime_error("host bag failed");
    return zebtest::Configs::getValue(key);
  }

 private:
  std::string poison_;
};

class ThrowingList : public zebtest::StringList {
 public:
  ThrowingList(std::initializer_list<std::string> items, uint64_t poison)
      : zebtest::StringList(items), poison_(poison) {}
  const char* at(uint64_t index) override {
    if (index == poison_) throw std::runtime_error("host list failed");
    return zebtest::StringList::at(index);
  }

 private:
  uint64_t poison_;
};

TEST(HostContracts, ABatchWhoseHostObjectThrowsStoresNothing) {
  HostArgs args;
  args.setAllCallbacks();
  IConfigHandler* h = openHandler(args);
  ASSERT_NE(h, nullptr);
  ASSERT_TRUE(h->setValue(kSub, "keep", "old", true, 0));

  for (bool allOrNothing : {true, false}) {
    SCOPED_TRACE(allOrNothing ? "all or nothing" : "best effort");
    ThrowingConfigs pairs({{"p1", "1"}, {"p2", "2"}, {"p3", "3"}, {"p4", "4"}}, "p3");
    EXPECT_FALSE(h->multiWrite(kSub, &pairs, allOrNothing, 0));
    EXPECT_EQ(read(h, "p1"), "(absent)") << "the pairs before the throw were committed";
    EXPECT_EQ(read(h, "p2"), "(absent)");

    ThrowingList keys({"keep", "other", "boom"}, 2);
    EXPECT_FALSE(h->multiRemove(kSub, &keys, allOrNothing, 0));
    EXPECT_EQ(read(h, "keep"), "old") << "the removal before the throw was committed";

    // Cleared first, then the pairs throw: the clear is undone too.
    ThrowingConfigs more({{"n1", "1"}, {"n2", "2"}}, "n2");
    OverwriteRequest request{true, nullptr, &more};
    EXPECT_FALSE(h->overWrite(kSub, &request, allOrNothing, 0));
    EXPECT_EQ(read(h, "keep"), "old");
    EXPECT_EQ(read(h, "n1"), "(absent)");
  }
  // Nothing of the aborted batches is left holding the write transaction.
  EXPECT_TRUE(h->setValue(kSub, "after", "yes", true, 0));
  EXPECT_EQ(read(h, "after"), "yes");
  deleteZEBHandlerCallback();
}

// --- Callbacks that call back ----------------------------------------------------

// The handler the callbacks below call back into.
std::atomic<IConfigHandler*> gHandler{nullptr};
std::atomic<int> gCallbacksServed{0};

void readFactoryFromPost(const char*, IConfigs*, uint32_t, uint32_t, uint32_t) {
  IConfigHandler* h = gHandler.load();
  if (h == nullptr) return;
  Buffer b;
  int32_t state = -1;
  h->getFactoryConfig(kSub, "factory", b.get(), &state, 0);
  // Reads and writes of plain values work from a report too.
  h->setValue(kSub, "from_post", "1", false, 0);
  ++gCallbacksServed;
}

class Resetter : public IFactoryConfigResetter {
 public:
  void reset(FactoryConfigResetCallback done) override { done(true); }
};

TEST(HostContracts, AReportCallbackMayReadTheFactoryConfiguration) {
  HostArgs args;
  args.setAllCallbacks().set(
      ZEBSDK_POST_FUNC_KEY,
      ConfigValue::makePointer(reinterpret_cast<void*>(static_cast<ZebPostFunc>(&readFactoryFromPost))));
  IConfigHandler* h = openHandler(args);
  ASSERT_NE(h, nullptr);
  gHandler = h;
  ASSERT_TRUE(h->setValue(kSub, "factory", "value", true, 0));
  Resetter resetter;
  h->setFactoryConfigResetter(&resetter);
  // No verifier: the first read starts a reset, which reports back at once
  // (posting the report from inside the reset), and the first read posts
  // the report once more. Each post reads the factory value again.
  finishesInTime("getFactoryConfig with a re-entrant post callback", [h] {
    Buffer b;
    int32_t state = 0;
    EXPECT_FALSE(h->getFactoryConfig(kSub, "factory", b.get(), &state, 0));
    EXPECT_EQ(state, 2);
    EXPECT_TRUE(h->getFactoryConfig(kSub, "factory", b.get(), &state, 0));
    EXPECT_EQ(b.str(), "value");
  });
  EXPECT_GE(gCallbacksServed.load(), 2);
  gHandler = nullptr;
  deleteZEBHandlerCallback();
}

class ReadingVerifier : public IFactoryConfigVerifier {
 public:
  bool verify() override {
    Buffer b;
    int32_t state = 0;
    // Inside the one verification of the process: answered at once.
    innerResult = gHandler.load()->getFactoryConfig(kSub, "factory", b.get(), &state, 0);
    return true;
  }
  bool innerResult = true;
};

TEST(HostContracts, AVerifierThatReadsTheFactoryConfigurationIsAnsweredAtOnce) {
  HostArgs args;
  args.setAllCallbacks();
  IConfigHandler* h = openHandler(args);
  ASSERT_NE(h, nullptr);
  gHandler = h;
  ASSERT_TRUE(h->setValue(kSub, "factory", "value", true, 0));
  ReadingVerifier verifier;
  h->setFactoryConfigVerifier(&verifier);
  finishesInTime("getFactoryConfig with a re-entrant verifier", [h] {
    Buffer b;
    int32_t state = 0;
    EXPECT_TRUE(h->getFactoryConfig(kSub, "factory", b.get(), &state, 0));
    EXPECT_EQ(b.str(), "value");
  });
  EXPECT_FALSE(verifier.innerResult);
  gHandler = nullptr;
  deleteZEBHandlerCallback();
}

// A log callback that uses the store on every line it gets, and tries the
// calls that would pull the store away from under the running call.
thread_local bool tInLog = false;
void busyLog(const char* tag, int32_t line, const char* message) {
  zebtest::logFunc(tag, line, message);
  IConfigHandler* h = gHandler.load();
  if (h == nullptr || tInLog) return;
  tInLog = true;
  Buffer b;
  h->getValue(kSub, "a", b.get(), 0);
  h->setValue(kSub, "from_log", "1", false, 0);
  h->backupNow();
  h->uninit();
  ++gCallbacksServed;
  tInLog = false;
}

// Reads a value while the SDK asks for a setting (the first one is asked
// while the store opens).
thread_local bool tInSetting = false;
ConfigValue readingSettingGet(const char* key, const ConfigValue& defaultValue) {
  IConfigHandler* h = gHandler.load();
  if (h != nullptr && !tInSetting) {
    tInSetting = true;
    Buffer b;
    h->getValue(kSub, "a", b.get(), 0);
    h->setValue(kSub, "from_setting", "1", false, 0);
    tInSetting = false;
  }
  return zebtest::settingGet(key, defaultValue);
}

// Reads a value while the SDK stores a setting (the opening stores the
// folder's path type).
std::atomic<int> gSettingWrites{0};
void readingSettingSet(const char* key, const ConfigValue& value) {
  IConfigHandler* h = gHandler.load();
  if (h != nullptr) {
    Buffer b;
    h->getValue(kSub, "a", b.get(), 0);
    ++gSettingWrites;
  }
  zebtest::settingSet(key, value);
}

TEST(HostContracts, LogAndSettingsCallbacksMayUseTheStore) {
  SettingsStore::instance().set("zebsdklog", ConfigValue::makeInt32(1));
  HostArgs args;
  args.setAllCallbacks()
      .set(ZEBSDK_LOG_FUNC_KEY,
           ConfigValue::makePointer(reinterpret_cast<void*>(static_cast<ZebLogFunc>(&busyLog))))
      .set(ZEBSDK_SETTING_GET_FUNC_KEY, ConfigValue::makePointer(reinterpret_cast<void*>(
                                            static_cast<ZebSettingGetFunc>(&readingSettingGet))))
      .set(ZEBSDK_SETTING_SET_FUNC_KEY, ConfigValue::makePointer(reinterpret_cast<void*>(
                                            static_cast<ZebSettingSetFunc>(&readingSettingSet))));
  IConfigHandler* h = createZEBHandlerCallback();
  ASSERT_NE(h, nullptr);
  gHandler = h;
  finishesInTime("a session whose log and settings callbacks call back", [h, &args] {
    EXPECT_TRUE(h->init(&args));
    ASSERT_TRUE(h->isInit());
    EXPECT_TRUE(h->setValue(kSub, "a", "1", true, 0));
    EXPECT_TRUE(h->setValue(kSub, "b", "2", false, 0));
    h->flushDb(0);
    Buffer b;
    EXPECT_TRUE(h->getValue(kSub, "b", b.get(), 0));
  });
  EXPECT_GT(gCallbacksServed.load(), 0);
  EXPECT_GT(gSettingWrites.load(), 0);
  // uninit from inside a callback was refused: the store is still open.
  EXPECT_TRUE(h->isInit());
  EXPECT_TRUE(LogRecorder::instance().contains("ZEBHandler::uninit", "refused inside an SDK callback"));
  EXPECT_EQ(read(h, "a"), "1");
  gHandler = nullptr;
  finishesInTime("the last release", [] { deleteZEBHandlerCallback(); });
}

// Performance callbacks that use the store, also in the middle of a flush
// (a new sub-database name each time) and of the last release.
thread_local bool tInPerf = false;
std::atomic<int> gPerfNames{0};
void storePerfBegin(const char* name) {
  IConfigHandler* h = gHandler.load();
  if (tInPerf || name == nullptr) return;
  tInPerf = true;
  if (std::string(name) == "KMdDbSubDatabase::flush" && h != nullptr) {
    const std::string sub = "perf_new_" + std::to_string(gPerfNames++);
    h->setValue(sub.c_str(), "k", "v", true, 0);
  }
  if (std::string(name) == "deleteZEBHandlerCallback") {
    // From inside the handler's destruction: no handler to hand out.
    if (createZEBHandlerCallback() != nullptr) deleteZEBHandlerCallback();
    ++gCallbacksServed;
  }
  tInPerf = false;
}
void storePerfEnd(const char*) {}

TEST(HostContracts, PerformanceCallbacksMayUseTheStoreAndTheExports) {
  regPerfFunc(&storePerfBegin, &storePerfEnd);
  HostArgs args;
  args.setAllCallbacks();
  IConfigHandler* h = openHandler(args);
  ASSERT_NE(h, nullptr);
  gHandler = h;
  finishesInTime("a flush whose performance callback writes", [h] {
    EXPECT_TRUE(h->setValue(kSub, "a", "1", false, 0));
    EXPECT_TRUE(h->setValue("host_contracts_2", "a", "1", false, 0));
    h->flushDb(0);
  });
  EXPECT_GE(gPerfNames.load(), 1);
  EXPECT_EQ(read(h, "a"), "1");
  Buffer b;
  EXPECT_TRUE(h->getValue("perf_new_0", "k", b.get(), 0));
  gHandler = nullptr;
  finishesInTime("the last release with a re-entrant performance callback",
                 [] { deleteZEBHandlerCallback(); });
  EXPECT_EQ(gCallbacksServed.load(), 1);
}

// --- Buffered writes at a normal exit --------------------------------------------

constexpr int kBuffered = 30;

void childLog(const char* tag, int32_t, const char* message) {
  if (std::string(message).find("could not be written") != std::string::npos)
    zebtest::tellParent(std::string("LOG ") + tag + " " + message);
}

// Queues kBuffered deferred writes and ends the process normally without
// releasing its handler: args[0] "return" returns from main, "exit" calls
// std::exit.
ZEBTEST_CHILD(queueAndExit) {
  static HostArgs hostArgs;
  hostArgs.setAllCallbacks().set(
      ZEBSDK_LOG_FUNC_KEY,
      ConfigValue::makePointer(reinterpret_cast<void*>(static_cast<ZebLogFunc>(&childLog))));
  IConfigHandler* h = openHandler(hostArgs);
  if (h == nullptr || !h->isInit()) return 2;
  for (int i = 0; i < kBuffered; ++i) {
    const std::string key = "k" + std::to_string(i);
    if (!h->setValue(kSub, key.c_str(), "v", false, 0)) return 4;
  }
  zebtest::tellParent("queued");
  if (!args.empty() && args[0] == "exit") std::exit(0);
  return 0;
}

int storedCount(IConfigHandler* h) {
  int stored = 0;
  for (int i = 0; i < kBuffered; ++i) {
    bool found = false;
    read(h, ("k" + std::to_string(i)).c_str(), &found);
    if (found) ++stored;
  }
  return stored;
}

TEST(HostContracts, BufferedWritesSurviveANormalExit) {
  for (const char* how : {"return", "exit"}) {
    SCOPED_TRACE(how);
    {
      HostArgs args;
      IConfigHandler* h = openHandler(args);
      ASSERT_NE(h, nullptr);
      ASSERT_TRUE(h->dropSubDb(kSub, 0));
      deleteZEBHandlerCallback();
    }
    ChildProcess child = ChildProcess::start("queueAndExit", {how});
    EXPECT_EQ(child.readLine(), "queued");
    EXPECT_EQ(child.wait(), 0);
    HostArgs args;
    IConfigHandler* h = openHandler(args);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(storedCount(h), kBuffered) << "writes acknowledged with true were lost at exit";
    deleteZEBHandlerCallback();
  }
}

TEST(HostContracts, AnExitThatCannotWriteSaysSo) {
  HostArgs args;
  IConfigHandler* h = openHandler(args);
  ASSERT_NE(h, nullptr);
  // This process holds the store's writer while the child exits.
  IWriteTxn* txn = h->createWriteTxn(0);
  ASSERT_NE(txn, nullptr);
  ASSERT_TRUE(txn->begin("holder"));
  ChildProcess child = ChildProcess::start("queueAndExit", {"return"});
  EXPECT_EQ(child.readLine(), "queued");
  const std::string said = child.readLine(std::chrono::seconds(60));
  EXPECT_NE(said.find("LOG ZEBDbManager::flushOnExit"), std::string::npos) << said;
  EXPECT_NE(said.find(std::to_string(kBuffered) + " buffered entries"), std::string::npos) << said;
  EXPECT_EQ(child.wait(), 0);
  EXPECT_TRUE(txn->abort());
  h->releaseWriteTxn(txn);
  deleteZEBHandlerCallback();
}

// --- A WriteTxn that outlives its Store ---------------------------------------------

TEST(HostContracts, AWriteTxnMayOutliveItsStore) {
  namespace zc = zebsdk::client;
  zc::WriteTxn txn;
  {
    zc::Store store = zc::Store::open(zc::HostServices());
    ASSERT_TRUE(store.dbPath());
    txn = store.beginWrite(kSub);
    ASSERT_TRUE(txn) << txn.status();
    EXPECT_TRUE(txn.set("outlived", "yes"));
  }  // the Store's reference goes first
  EXPECT_TRUE(txn.set("second", "too"));
  EXPECT_TRUE(txn.commit());
  txn = zc::WriteTxn();  // the last reference goes with the handle
  zc::Store again = zc::Store::open(zc::HostServices());
  EXPECT_EQ(again.get(kSub, "outlived"), "yes");
  EXPECT_EQ(again.get(kSub, "second"), "too");
  zc::clearServices();
}

}  // namespace
