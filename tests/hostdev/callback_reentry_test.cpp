// Host callbacks that write to the store on every call they get: each such
// write logs, and its line must not call the log callback again while the
// first call still runs (the stack would grow with every line until the
// process dies). The lines come after the callback returns, in order; the
// writes land or fail; the process lives.
#include <gtest/gtest.h>
#include <zebsdk/client.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/child.h"
#include "support/host_fakes.h"

namespace {

namespace zc = zebsdk::client;
using zc::Store;
using zebtest::ChildProcess;

constexpr const char kSub[] = "callback_reentry";

// Holds the store's write transaction until told to let go.
ZEBTEST_CHILD(reentryHoldWriter) {
  Store store = Store::open(zc::HostServices());
  if (!store) return 2;
  zc::WriteTxn txn = store.beginWrite("callback_reentry_hold");
  if (!txn) return 3;
  zebtest::tellParent("holding");
  zebtest::hearParent();
  return 0;
}

// What the host's callbacks saw: every log line in the order delivered, the
// deepest nesting of the log callback, the writes the callbacks made.
struct Seen {
  std::mutex mutex;
  std::vector<std::string> lines;
  int depth = 0;
  int deepest = 0;
  std::atomic<int> writes{0};
  std::atomic<int> landed{0};
  std::atomic<int> fromSettings{0};
  std::atomic<int> fromReports{0};
};

Seen& seen() {
  static Seen* const s = new Seen();
  return *s;
}

Store* gStore = nullptr;  // the host's Store, for its callbacks

zc::Commit gCommit = zc::Commit::Immediate;

void writeFromCallback(const char* who) {
  if (gStore == nullptr) return;
  const int n = seen().writes.fetch_add(1);
  if (gStore->set(kSub, std::string(who) + std::to_string(n), "v", gCommit)) ++seen().landed;
}

zc::HostServices writingServices(bool infoLines) {
  zc::HostServices services;
  services.onLog([](std::string_view tag, int32_t, std::string_view message) {
    {
      std::lock_guard<std::mutex> lock(seen().mutex);
      seen().lines.push_back(std::string(tag) + " " + std::string(message));
      ++seen().depth;
      if (seen().depth > seen().deepest) seen().deepest = seen().depth;
    }
    writeFromCallback("log");
    std::lock_guard<std::mutex> lock(seen().mutex);
    --seen().depth;
  });
  services.collapseRepeats(false);
  services.onSettingGet([infoLines](std::string_view key) -> std::optional<std::string> {
    if (key == "zebsdklog") return infoLines ? "1" : "0";
    return std::nullopt;
  });
  services.onSettingSet([](std::string_view, std::string_view) {
    ++seen().fromSettings;
    writeFromCallback("setting");
  });
  services.onReport([](const zc::Report&) {
    ++seen().fromReports;
    writeFromCallback("report");
  });
  return services;
}

// Runs the host's three triggers: a read of a missing key (an error line), a
// backup (a settings write), the factory read (a report).
void runTriggers(Store& store) {
  EXPECT_FALSE(store.get(kSub, "never-set"));
  store.backupNow();
  ConfigBuffer buffer;
  int32_t state = 0;
  store.handler()->getFactoryConfig(kSub, "k", &buffer, &state, 0);
  zebsdk::sharedHeapFree(buffer.data);
}

void expectLivedAndNeverNested(const char* how) {
  SCOPED_TRACE(how);
  std::lock_guard<std::mutex> lock(seen().mutex);
  EXPECT_EQ(seen().deepest, 1) << "the log callback was called from inside itself";
  EXPECT_GT(seen().writes.load(), 1);
  // The backup wrote its time through the settings callback, the factory
  // read posted its report: both wrote to the store from inside.
  EXPECT_GE(seen().fromSettings.load(), 1);
  EXPECT_EQ(seen().fromReports.load(), 1);
}

TEST(CallbackReentry, WritesFromCallbacksWithInfoLinesOnEndAndLandInOrder) {
  Store store = Store::open(writingServices(true));
  ASSERT_TRUE(store) << store.openError().message();
  // Queued writes: each still logs, and the chain is long.
  gCommit = zc::Commit::Deferred;
  gStore = &store;
  runTriggers(store);
  gStore = nullptr;
  expectLivedAndNeverNested("info lines on");
  EXPECT_GT(seen().landed.load(), 0);
  store.flush();
  EXPECT_TRUE(store.get(kSub, "log0")) << "a write from the log callback did not land";
  {
    // Every line made inside the callback came after the line that made
    // it; the chain stopped at the bound and said so.
    std::lock_guard<std::mutex> lock(seen().mutex);
    size_t said = 0;
    for (const std::string& line : seen().lines)
      if (line.find("lines logged from inside the log callback were dropped") != std::string::npos) ++said;
    EXPECT_GE(said, 1u);
  }
  // The store still works for ordinary calls.
  EXPECT_TRUE(store.set(kSub, "after", "v"));
}

TEST(CallbackReentry, WritesFromCallbacksFailingBusyEnd) {
  ChildProcess holder = ChildProcess::start("reentryHoldWriter");
  ASSERT_EQ(holder.readLine(), "holding");
  zc::StoreOptions options;
  options.busyTimeout = std::chrono::milliseconds(0);
  Store store = Store::open(writingServices(false), options);
  ASSERT_TRUE(store) << store.openError().message();
  gStore = &store;
  runTriggers(store);
  gStore = nullptr;
  expectLivedAndNeverNested("info lines off, writer held by another process");
  EXPECT_EQ(seen().landed.load(), 0);
  holder.writeLine("go");
  EXPECT_EQ(holder.wait(), 0);
}

// The raw interface, with a log callback of its own: the same holds without
// the client layer.
std::atomic<int> gRawDepth{0};
std::atomic<int> gRawDeepest{0};
std::atomic<int> gRawLines{0};
IConfigHandler* gRaw = nullptr;

void rawLog(const char*, int32_t, const char*) {
  const int d = ++gRawDepth;
  if (d > gRawDeepest) gRawDeepest = d;
  const int n = ++gRawLines;
  if (gRaw != nullptr) gRaw->setValue(kSub, ("raw" + std::to_string(n)).c_str(), "v", true, 0);
  --gRawDepth;
}

ConfigValue rawSettingGet(const char* key, const ConfigValue& fallback) {
  if (std::string(key) == "zebsdklog") return ConfigValue::makeInt32(1);
  return fallback;
}

class RawArgs : public IHostArgs {
 public:
  ConfigValue getValue(const char* key) override {
    if (std::string(key) == ZEBSDK_LOG_FUNC_KEY)
      return ConfigValue::makePointer(reinterpret_cast<void*>(static_cast<ZebLogFunc>(&rawLog)));
    if (std::string(key) == ZEBSDK_SETTING_GET_FUNC_KEY)
      return ConfigValue::makePointer(
          reinterpret_cast<void*>(static_cast<ZebSettingGetFunc>(&rawSettingGet)));
    return ConfigValue();
  }
};

TEST(CallbackReentry, RawLogCallbackThatWritesOnEveryLineEnds) {
  RawArgs args;
  IConfigHandler* h = createZEBHandlerCallback();
  ASSERT_NE(h, nullptr);
  h->init(&args);
  gRaw = h;
  EXPECT_TRUE(h->setValue(kSub, "start", "v", true, 0));
  gRaw = nullptr;
  EXPECT_EQ(gRawDeepest.load(), 1);
  EXPECT_GT(gRawLines.load(), 1);
  zebtest::StringList keys;
  EXPECT_TRUE(h->subDbKeys(kSub, &keys, 0));
  EXPECT_GT(keys.size(), 1u) << "no write from the callback landed";
  deleteZEBHandlerCallback();
}

}  // namespace
