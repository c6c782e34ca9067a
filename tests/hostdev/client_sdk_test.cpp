// The client layer over the real shared library, in a private profile.
#include <gtest/gtest.h>
#include <zebsdk/client.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using zebsdk::client::Batch;
using zebsdk::client::Commit;
using zebsdk::client::HostServices;
using zebsdk::client::Store;
using zebsdk::client::WriteTxn;

using Map = std::map<std::string, std::string>;

// Lines gathered from the log service. The readers here take the mutex themselves; whoever appends
// to lines must hold it too, as the log callbacks below do.
struct LogLines {
  std::mutex mutex;
  std::vector<std::string> lines;  // "tag|message"
  // The tag must match in full from the start of the line: the appended "|" keeps "ZEBHandler"
  // from matching a line tagged "ZEBHandler::init".
  bool contains(const std::string& tag, const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex);
    for (const auto& l : lines)
      if (l.rfind(tag + "|", 0) == 0 && l.find(text) != std::string::npos) return true;
    return false;
  }
  size_t size() {
    std::lock_guard<std::mutex> lock(mutex);
    return lines.size();
  }
};

class ClientSdkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The callback captures the fixture, so it must be uninstalled before the fixture is
    // destroyed; TearDown does that.
    store_ =
        Store::open(HostServices().onLog([this](std::string_view tag, int32_t, std::string_view message) {
          std::lock_guard<std::mutex> lock(log_.mutex);
          log_.lines.push_back(std::string(tag) + "|" + std::string(message));
        }));
    ASSERT_TRUE(store_);
    ASSERT_TRUE(store_.dbPath()) << "the store did not open";
  }
  // Closing comes first, so lines logged while the store goes away still reach log_. Clearing the
  // services then drops the callback that points into this fixture, or the throwing one a test
  // installed in its place.
  void TearDown() override {
    store_.close();
    zebsdk::client::clearServices();
  }
  LogLines log_;  // outlives the store (declared first)
  Store store_;
};

TEST_F(ClientSdkTest, ValuesRoundTripAndDeferredWritesWaitForAFlush) {
  EXPECT_EQ(store_.get("hostdev", "missing"), std::nullopt);
  ASSERT_TRUE(store_.set("hostdev", "key", "value"));
  EXPECT_EQ(store_.get("hostdev", "key"), "value");
  // An empty value is a stored value: it reads back as "", not as the nullopt of a missing key.
  ASSERT_TRUE(store_.set("hostdev", "empty", ""));
  EXPECT_EQ(store_.get("hostdev", "empty"), "");

  // A deferred write reports true once it is accepted, yet reads keep answering the last committed
  // value until the flush.
  ASSERT_TRUE(store_.set("hostdev", "key", "later", Commit::Deferred));
  EXPECT_EQ(store_.get("hostdev", "key"), "value");
  store_.flush();
  EXPECT_EQ(store_.get("hostdev", "key"), "later");

  ASSERT_TRUE(store_.remove("hostdev", "key"));
  EXPECT_EQ(store_.get("hostdev", "key"), std::nullopt);
}

TEST_F(ClientSdkTest, NoReferenceIsLeftAfterMovesAndTheLastOneEndsTheHandler) {
  // A second reference to the same handler. The count goes from 2 here to 1 when store_ is
  // assigned over, and to 0 when again closes; the plain moves leave it unchanged.
  Store other = Store::open(HostServices());
  ASSERT_TRUE(other);
  Store moved(std::move(other));
  store_ = std::move(moved);  // gives store_'s own reference back
  Store again(std::move(store_));
  again.close();
  // No reference is left: the next create builds a fresh, uninitialized
  // handler.
  IConfigHandler* fresh = createZEBHandlerCallback();
  ASSERT_NE(fresh, nullptr);
  EXPECT_FALSE(fresh->isInit());
  // The create above took a reference outside any Store, so it is given back by hand. TearDown's
  // close then finds store_ already moved from.
  deleteZEBHandlerCallback();
}

TEST_F(ClientSdkTest, AWriteTxnEndedWithoutCommitLeavesNothing) {
  {
    // The inner scope matters: the transaction is dropped at its closing brace, uncommitted, and
    // that must both undo a and b and free the writer for the set of c below.
    WriteTxn txn = store_.beginWrite("hostdev_txn");
    ASSERT_TRUE(txn) << "status " << txn.status();
    EXPECT_TRUE(txn.set("a", "1"));
    EXPECT_TRUE(txn.set("b", "2"));
    // It really holds the process's write transaction.
    EXPECT_FALSE(store_.set("hostdev_txn", "c", "3"));
  }
  EXPECT_EQ(store_.get("hostdev_txn", "a"), std::nullopt);
  EXPECT_EQ(store_.get("hostdev_txn", "b"), std::nullopt);
  EXPECT_TRUE(store_.set("hostdev_txn", "c", "3"));  // released

  WriteTxn txn = store_.beginWrite("hostdev_txn");
  ASSERT_TRUE(txn);
  EXPECT_TRUE(txn.set("a", "1"));
  // The clear covers the committed c and also the a set one line earlier in this same transaction,
  // which is why only b is listed at the end.
  EXPECT_TRUE(txn.clear());  // empties what is there, in the transaction
  EXPECT_TRUE(txn.set("b", "2"));
  EXPECT_TRUE(txn.commit());
  // A committed handle still keeps its own reference to the handler; assigning an empty one gives
  // it back.
  txn = WriteTxn();
  EXPECT_EQ(store_.subDbKeys("hostdev_txn"), (std::vector<std::string>{"b"}));
}

TEST_F(ClientSdkTest, BatchesRoundTripLargeAndEmpty) {
  // Value lengths run from 0 to 299, so key0, key300 and so on carry empty values through the
  // batch as well.
  Map pairs;
  for (int i = 0; i < 5000; ++i)
    pairs["key" + std::to_string(i)] = std::string(static_cast<size_t>(i % 300), 'x');
  ASSERT_TRUE(store_.multiWrite("hostdev_batch", pairs));
  std::vector<std::string> keys;
  // Taken from the map, the keys are already sorted as bytes ("key10" before "key2"), which the
  // listing below is compared with.
  for (const auto& p : pairs) keys.push_back(p.first);
  EXPECT_EQ(store_.multiRead("hostdev_batch", keys), pairs);
  EXPECT_EQ(store_.subDbKeys("hostdev_batch"), keys);  // the engine's order is byte order, like std::map's

  // An empty batch is a success, and an empty read gives an empty map, not nullopt.
  EXPECT_TRUE(store_.multiWrite("hostdev_batch", Map{}));
  EXPECT_EQ(store_.multiRead("hostdev_batch", std::vector<std::string>{}), Map{});

  // One absent key fails the whole all-or-nothing read, while the default mode leaves it out and
  // still returns the 5000 others.
  keys.push_back("absent");
  EXPECT_EQ(store_.multiRead("hostdev_batch", keys, Batch::AllOrNothing), std::nullopt);
  EXPECT_EQ(store_.multiRead("hostdev_batch", keys)->size(), pairs.size());

  // With true the table is cleared before the pairs go in, so none of the 5000 keys remain.
  EXPECT_TRUE(store_.overwrite("hostdev_batch", true, std::vector<std::string>{}, Map{{"only", "pair"}}));
  EXPECT_EQ(store_.subDbKeys("hostdev_batch"), (std::vector<std::string>{"only"}));
  // Removing a key that is not there does not fail the batch.
  EXPECT_TRUE(store_.multiRemove("hostdev_batch", std::vector<std::string>{"only", "never-there"}));
  EXPECT_EQ(store_.subDbKeys("hostdev_batch"), std::vector<std::string>{});
}

TEST_F(ClientSdkTest, ABatchWithAnUncarriableValueStoresNothing) {
  // The explicit length of 6 keeps the zero byte and the tail; built from the bare literal, the
  // string would end after "2".
  Map pairs{{"a", "1"}, {"b", std::string("2\0tail", 6)}, {"c", "3"}};
  // Even best effort refuses the batch as a whole: neither a, before the bad pair, nor c, after
  // it, is stored.
  EXPECT_FALSE(store_.multiWrite("hostdev_nul", pairs, Batch::BestEffort));
  EXPECT_EQ(store_.get("hostdev_nul", "a"), std::nullopt);
  EXPECT_EQ(store_.get("hostdev_nul", "c"), std::nullopt);
}

TEST_F(ClientSdkTest, LogLinesReachTheHostAndAThrowingServiceChangesNothing) {
  store_.get("hostdev_never_written", "k");  // the table open fails and is logged
  EXPECT_GT(log_.size(), 0u);
  // Replaces the log service while the store is open. The failing read below logs again, so the
  // exception is thrown in the middle of an SDK call and must not alter its result.
  zebsdk::client::installServices(HostServices().onLog(
      [](std::string_view, int32_t, std::string_view) { throw std::runtime_error("x"); }));
  EXPECT_EQ(store_.get("hostdev_never_written", "k"), std::nullopt);
  EXPECT_TRUE(store_.set("hostdev", "after", "throw"));
  EXPECT_EQ(store_.get("hostdev", "after"), "throw");
}

// Settings come from the host: "zebsdklog" above 0 turns the SDK's progress
// lines on, so init's own line reaches the log service. (Its own process:
// the switch is read once per process.)
TEST(ClientSdkSettingsTest, TheHostsSettingsReachTheSdk) {
  // The callbacks capture log, asked and mutex by reference, so all three are declared before the
  // store and outlive it.
  LogLines log;
  std::vector<std::string> asked;
  std::mutex mutex;
  Store store = Store::open(HostServices()
                                .onLog([&](std::string_view tag, int32_t, std::string_view message) {
                                  std::lock_guard<std::mutex> lock(log.mutex);
                                  log.lines.push_back(std::string(tag) + "|" + std::string(message));
                                })
                                .onSettingGet([&](std::string_view key) -> std::optional<std::string> {
                                  std::lock_guard<std::mutex> lock(mutex);
                                  // Each key is noted before it is answered, so asked also holds
                                  // those the host has no value for.
                                  asked.emplace_back(key);
                                  if (key == "zebsdklog") return "1";
                                  return std::nullopt;
                                }));
  ASSERT_TRUE(store);
  EXPECT_TRUE(log.contains("ZEBHandler::init", "init"));
  {
    // The store is still open and may ask for settings from another thread, so asked is read under
    // its lock.
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_NE(std::find(asked.begin(), asked.end(), "zebsdklog"), asked.end());
  }
  store.close();
  // The installed callbacks refer to locals of this test and must be gone before it returns.
  zebsdk::client::clearServices();
}

// A Store over a handler that nobody initialized is refused, not crashed.
TEST(ClientSdkErrorTest, AnUninitializedHandlerRefusesEverything) {
  // Building the Store straight from a reference skips the init that Store::open performs.
  Store store(zebsdk::client::HandlerRef::acquire(zebsdk::client::linkedExports()));
  // True here means only that a handler is held, not that it is usable; the calls below each
  // report the refusal in their own return type.
  ASSERT_TRUE(store);
  EXPECT_EQ(store.get("s", "k"), std::nullopt);
  EXPECT_FALSE(store.set("s", "k", "v"));
  EXPECT_FALSE(store.multiWrite("s", Map{{"k", "v"}}));
  EXPECT_FALSE(store.beginWrite("s"));
  EXPECT_EQ(store.dbPath(), std::nullopt);
}

}  // namespace
