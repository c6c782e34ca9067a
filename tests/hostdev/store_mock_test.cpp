// Store against a mock handler: what reaches the SDK, what comes back, and
// that every failure is a value.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "hostdev/mock_handler.h"

namespace {

using hostdev::FakeSdk;
using ::testing::_;
using ::testing::Invoke;
using ::testing::Return;
using ::testing::StrEq;
using ::testing::Throw;
using zebsdk::client::Batch;
using zebsdk::client::Commit;
using zebsdk::client::Store;

using Map = std::map<std::string, std::string>;

// Each test starts with a Store already open over a strict mock, so an unplanned handler call
// fails the test. Only isInit and subDbNames may be called freely, because FakeSdk's constructor
// allows them.
class StoreMockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must stand before the open, which calls init. WillOnce also holds every test here to a
    // single init.
    EXPECT_CALL(sdk_.handler, init(_)).WillOnce(Return(true));
    store_ = Store::open(zebsdk::client::HostServices(), sdk_.exports());
    // A fatal failure in SetUp keeps the test body from running on a store that did not open.
    ASSERT_TRUE(store_);
  }
  // Declared before store_ and so destroyed after it: the Store's release goes through FakeSdk's
  // current pointer, which ~FakeSdk sets to null.
  FakeSdk sdk_;
  Store store_;
};

// Fills the SDK's buffer the way the SDK does: a malloc'ed, NUL-terminated
// array of length + 1 bytes (the Store must free it).
auto fillBuffer(std::string value) {
  // The text is captured by copy because the action runs after fillBuffer has returned. For
  // "value" it allocates 6 bytes and reports length 5; the terminator is not counted.
  return [value](const char*, const char*, ConfigBuffer* buffer, DbType) {
    buffer->data = static_cast<char*>(std::malloc(value.size() + 1));
    std::memcpy(buffer->data, value.c_str(), value.size() + 1);
    buffer->length = static_cast<int32_t>(value.size());
    return true;
  };
}

TEST_F(StoreMockTest, SingleOperationsPassTextsAndFlags) {
  EXPECT_CALL(sdk_.handler, getValue(StrEq("sub"), StrEq("key"), _, 0)).WillOnce(Invoke(fillBuffer("value")));
  EXPECT_EQ(store_.get("sub", "key"), "value");

  // An empty value: the SDK leaves the buffer null with length 0.
  EXPECT_CALL(sdk_.handler, getValue(StrEq("sub"), StrEq("empty"), _, 0)).WillOnce(Return(true));
  EXPECT_EQ(store_.get("sub", "empty"), "");

  // The handler's answer, not the buffer, separates absent from empty: false gives nullopt here,
  // while true with an untouched buffer gave "" above.
  EXPECT_CALL(sdk_.handler, getValue(StrEq("sub"), StrEq("absent"), _, 0)).WillOnce(Return(false));
  EXPECT_EQ(store_.get("sub", "absent"), std::nullopt);

  // The bool is the commit flag: true when the caller names no mode, false for Commit::Deferred.
  EXPECT_CALL(sdk_.handler, setValue(StrEq("sub"), StrEq("k"), StrEq("v"), true, 0)).WillOnce(Return(true));
  EXPECT_TRUE(store_.set("sub", "k", "v"));
  EXPECT_CALL(sdk_.handler, setValue(StrEq("sub"), StrEq("k"), StrEq("v"), false, 0)).WillOnce(Return(false));
  EXPECT_FALSE(store_.set("sub", "k", "v", Commit::Deferred));
  EXPECT_CALL(sdk_.handler, remove(StrEq("sub"), StrEq("k"), false, 0)).WillOnce(Return(true));
  EXPECT_TRUE(store_.remove("sub", "k", Commit::Deferred));

  // string_views that are not NUL-terminated arrive as their own bytes only.
  const std::string longer = "subXkeyY";
  // The views cut "subXkeyY" into "sub", "key" and "Y". Passing their data pointers on unchanged
  // would show the handler "subXkeyY" and "keyY" for the first two, and these matchers would not
  // match.
  EXPECT_CALL(sdk_.handler, setValue(StrEq("sub"), StrEq("key"), StrEq("Y"), true, 0)).WillOnce(Return(true));
  EXPECT_TRUE(store_.set(std::string_view(longer).substr(0, 3), std::string_view(longer).substr(4, 3),
                         std::string_view(longer).substr(7, 1)));
}

TEST_F(StoreMockTest, TextsWithNulBytesNeverReachTheSdk) {
  // The strict mock fails on any call below.
  const std::string_view bad("a\0b", 3);
  // The interface takes C strings, which end at the first NUL: "a\0b" would reach the handler as
  // "a" and name a different key.
  EXPECT_FALSE(store_.get(bad, "k"));
  EXPECT_FALSE(store_.get("s", bad));
  EXPECT_FALSE(store_.set("s", "k", bad));
  EXPECT_FALSE(store_.remove("s", bad));
  EXPECT_FALSE(store_.dropSubDb(bad));
  EXPECT_FALSE(store_.multiWrite("s", Map{{"ok", "1"}, {"k", std::string(bad)}}));
  // The good key comes first, so the whole list has to be checked before the handler is called;
  // one bad text refuses the batch.
  EXPECT_FALSE(store_.multiRemove("s", std::vector<std::string>{"ok", std::string(bad)}));
  EXPECT_FALSE(store_.multiRead("s", std::vector<std::string>{std::string(bad)}));
  EXPECT_FALSE(store_.overwrite("s", true, std::vector<std::string>{}, Map{{std::string(bad), "v"}}));
  EXPECT_FALSE(store_.subDbKeys(bad));
}

TEST_F(StoreMockTest, ExceptionsFromTheInterfaceComeBackAsFailures) {
  EXPECT_CALL(sdk_.handler, getValue(_, _, _, _)).WillOnce(Throw(std::runtime_error("x")));
  EXPECT_CALL(sdk_.handler, setValue(_, _, _, _, _)).WillOnce(Throw(std::bad_alloc()));
  EXPECT_CALL(sdk_.handler, multiRead(_, _, _, _, _)).WillOnce(Throw(std::runtime_error("x")));
  EXPECT_CALL(sdk_.handler, flushDb(_)).WillOnce(Throw(std::runtime_error("x")));
  EXPECT_CALL(sdk_.handler, createWriteTxn(_)).WillOnce(Throw(std::runtime_error("x")));
  // WillOnce allows one lastErrorCode call in the whole test, the explicit one at the end. The
  // failing operations before it must not ask for the code themselves.
  EXPECT_CALL(sdk_.handler, lastErrorCode()).WillOnce(Throw(std::runtime_error("x")));
  EXPECT_FALSE(store_.get("s", "k"));
  EXPECT_FALSE(store_.set("s", "k", "v"));
  EXPECT_FALSE(store_.multiRead("s", std::vector<std::string>{"k"}));
  // flush returns nothing, so the check is just that the exception does not leave the call.
  store_.flush();
  EXPECT_FALSE(store_.beginWrite("s"));
  EXPECT_EQ(store_.lastErrorCode(), 0);
}

// A text whose conversion runs out of memory, as a host's own string type
// may: the Store must turn it into a value before anything reaches the SDK.
struct ExhaustedText {
  operator std::string_view() const { throw std::bad_alloc(); }
};

TEST_F(StoreMockTest, EveryThrowAndRefusalLeavesItsOwnErrorValue) {
  using zebsdk::client::ErrorKind;
  // One element is enough, as converting it already throws. The rows using these containers set no
  // expectation, so the strict mock also proves that nothing reached the handler.
  const std::vector<ExhaustedText> exhaustedKeys(1);
  const std::vector<std::pair<ExhaustedText, std::string>> exhaustedPairs(1);
  const std::string_view bad("a\0b", 3);
  // Expected for every thrown exception, std::runtime_error included: the detail does not tell the
  // exception types apart.
  const std::string kOutOfMemory = "out of memory";
  const std::string kRefused = "a text holds a NUL byte (or a name is missing)";
  // Called inside a row's closure, so the one-shot expectation is added just before the read that
  // uses it up.
  const auto getValueThrows = [&] {
    EXPECT_CALL(sdk_.handler, getValue(_, _, _, _))
        .WillOnce(Throw(std::runtime_error("x")))
        .RetiresOnSaturation();
  };
  // One row of the table: a call that must fail and the exact error it must leave. The closures
  // capture the test's locals by reference, so rows must not outlive the test body.
  struct Case {
    const char* what;
    std::function<bool()> call;  // true when the call answered failure
    ErrorKind kind;
    std::string detail;
  };
  const Case cases[] = {
      {"get, the handler throws",
       [&] {
         getValueThrows();
         return !store_.get("s", "k");
       },
       ErrorKind::Failed, kOutOfMemory},
      {"subDbKeys, the handler throws",
       [&] {
         EXPECT_CALL(sdk_.handler, subDbKeys(_, _, _))
             .WillOnce(Throw(std::bad_alloc()))
             .RetiresOnSaturation();
         return !store_.subDbKeys("s");
       },
       ErrorKind::Failed, kOutOfMemory},
      {"dropSubDb, the handler throws",
       [&] {
         EXPECT_CALL(sdk_.handler, dropSubDb(_, _))
             .WillOnce(Throw(std::runtime_error("x")))
             .RetiresOnSaturation();
         return !store_.dropSubDb("s");
       },
       ErrorKind::Failed, kOutOfMemory},
      {"get with a fallback, the handler throws",
       [&] {
         getValueThrows();
         // A read with a fallback has no empty result to show failure; the caller gets the
         // fallback back, and lastError alone tells that the read failed.
         return store_.get("s", "k", "fallback") == "fallback";
       },
       ErrorKind::Failed, kOutOfMemory},
      {"typed get, the handler throws",
       [&] {
         getValueThrows();
         return store_.get("s", "k", std::vector<std::string>{"kept"}) == std::vector<std::string>{"kept"};
       },
       ErrorKind::Failed, kOutOfMemory},
      {"multiWrite, a key's conversion throws", [&] { return !store_.multiWrite("s", exhaustedPairs); },
       ErrorKind::Failed, kOutOfMemory},
      {"multiRemove, a key's conversion throws", [&] { return !store_.multiRemove("s", exhaustedKeys); },
       ErrorKind::Failed, kOutOfMemory},
      {"overwrite, a key's conversion throws",
       [&] { return !store_.overwrite("s", false, exhaustedKeys, Map{}); }, ErrorKind::Failed, kOutOfMemory},
      {"multiRead, a key's conversion throws", [&] { return !store_.multiRead("s", exhaustedKeys); },
       ErrorKind::Failed, kOutOfMemory},
      {"typed set, a list item holds a NUL byte",
       [&] {
         return !store_.set("s", "k", std::vector<std::string>{"ok", std::string(bad)});
       },
       ErrorKind::InvalidArgument, "a list item holds a NUL byte"},
      {"multiWrite, a NUL byte",
       [&] {
         return !store_.multiWrite("s", Map{{std::string(bad), "v"}});
       },
       ErrorKind::InvalidArgument, kRefused},
      {"set, a NUL byte", [&] { return !store_.set("s", bad, "v"); }, ErrorKind::InvalidArgument, kRefused},
      {"typed get, a text not in the encoding",
       [&] {
         EXPECT_CALL(sdk_.handler, getValue(_, _, _, _))
             .WillOnce(Invoke(fillBuffer("twelve")))
             .RetiresOnSaturation();
         // A value was found, but "twelve" does not parse as an integer, so the caller's 7 comes
         // back and the error is InvalidArgument, not NotFound.
         return store_.get("s", "k", 7) == 7;
       },
       ErrorKind::InvalidArgument, "the stored text is not in the type's encoding"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(Store().get("s", "k"));  // another error first: each case must leave its own
    EXPECT_TRUE(c.call());
    EXPECT_EQ(Store::lastError().kind, c.kind);
    EXPECT_EQ(Store::lastError().detail, c.detail);
    // The failures arise in the client layer or from a mock that logs nothing, so there is no
    // engine code to report.
    EXPECT_EQ(Store::lastError().engineCode, 0);
  }
}

TEST_F(StoreMockTest, AThrowingHealthProbeOrBeginIsAFailureNotACrash) {
  using zebsdk::client::ErrorKind;
  using zebsdk::client::WriteTxn;
  // Once spent, this expectation retires and later probes fall back to the standing one from
  // FakeSdk, which answers true. Without that, a second probe would count as one call too many.
  EXPECT_CALL(sdk_.handler, subDbNames(_, _)).WillOnce(Throw(std::runtime_error("x"))).RetiresOnSaturation();
  EXPECT_EQ(store_.health().kind, ErrorKind::Failed);

  // A begin that throws leaves a handle that was not begun, and the handle
  // still goes back to the SDK.
  hostdev::MockWriteTxn txn;
  EXPECT_CALL(sdk_.handler, createWriteTxn(0)).WillOnce(Return(&txn));
  EXPECT_CALL(txn, begin(StrEq("s"))).WillOnce(Throw(std::bad_alloc())).RetiresOnSaturation();
  EXPECT_CALL(txn, status()).WillRepeatedly(Return(WriteTxn::kOpenFailed));
  // abort must be called once, and its false answer must not keep the handle from being released.
  EXPECT_CALL(txn, abort()).WillOnce(Return(false));
  EXPECT_CALL(sdk_.handler, releaseWriteTxn(&txn)).Times(1);
  {
    // The block ends the handle's life before the reference count is read, and txn, declared
    // outside it, outlives the handle that points to it.
    WriteTxn w = store_.beginWrite("s");
    EXPECT_FALSE(w);
    EXPECT_EQ(Store::lastError().kind, ErrorKind::Failed);
  }
  EXPECT_EQ(sdk_.refs, 1);  // the Store's own reference only
}

TEST(StoreMockOpenTest, AnInitThatThrowsGivesTheReferenceBackAndSaysNotOpen) {
  // Uses its own FakeSdk because the fixture's SetUp requires an open that succeeds.
  hostdev::FakeSdk sdk;
  EXPECT_CALL(sdk.handler, init(_)).WillOnce(Throw(std::bad_alloc()));
  {
    Store store = Store::open(zebsdk::client::HostServices(), sdk.exports());
    EXPECT_FALSE(store);
    EXPECT_EQ(store.openError().kind, zebsdk::client::ErrorKind::NotOpen);
    EXPECT_EQ(Store::lastError().kind, zebsdk::client::ErrorKind::NotOpen);
    EXPECT_EQ(store.handler(), nullptr);
    // Checked while the Store still lives: create raised the count to 1, and the failed open
    // itself must bring it back to 0, without waiting for the destructor.
    EXPECT_EQ(sdk.refs, 0);
  }
  // Read after the Store is destroyed. A second release from its destructor would find the count
  // at 0 and be counted here.
  EXPECT_EQ(sdk.strayReleases, 0);
}

TEST_F(StoreMockTest, MultiWriteHandsTheSdkEveryPairInOneBag) {
  Map pairs;
  // Value lengths run from 0 to 49, so every fiftieth pair (k0, k50 and so on) has an empty value,
  // which must survive the trip too.
  for (int i = 0; i < 10000; ++i)
    pairs["k" + std::to_string(i)] = std::string(static_cast<size_t>(i % 50), 'v');
  Map seen;
  // A single expected call proves that the 10000 pairs are not split into several transactions.
  // The true is the all-or-nothing flag, the default for multiWrite; BestEffort below passes
  // false.
  EXPECT_CALL(sdk_.handler, multiWrite(StrEq("s"), _, true, 0))
      .WillOnce(Invoke([&](const char*, IConfigs* bag, bool, DbType) {
        // The SDK reads pairs with count, keyAt and getValue.
        for (uint64_t i = 0; i < bag->count(); ++i) seen[bag->keyAt(i)] = bag->getValue(bag->keyAt(i));
        return true;
      }));
  EXPECT_TRUE(store_.multiWrite("s", pairs));
  EXPECT_EQ(seen, pairs);

  // An empty batch still reaches the SDK (it answers for an empty transaction).
  EXPECT_CALL(sdk_.handler, multiWrite(StrEq("s"), _, false, 0))
      .WillOnce(Invoke([](const char*, IConfigs* bag, bool, DbType) { return bag->count() == 0; }));
  EXPECT_TRUE(store_.multiWrite("s", std::vector<std::pair<std::string, std::string>>{}, Batch::BestEffort));
}

TEST_F(StoreMockTest, MultiReadKeepsExactBytesAndHonoursTheAnswer) {
  const std::string withNul("x\0y", 3);
  // Unlike multiWrite, multiRead passes false for all-or-nothing when the caller names no mode.
  EXPECT_CALL(sdk_.handler, multiRead(StrEq("s"), _, _, false, 0))
      .WillOnce(Invoke([&](const char*, IStringList* keys, IConfigs* out, bool, DbType) {
        EXPECT_EQ(keys->size(), 3u);
        EXPECT_STREQ(keys->at(2), "c");
        // The SDK fills the bag with exact lengths; a found empty value comes
        // as an empty text; an absent key is left out.
        out->setValue("a", 1, withNul.data(), static_cast<int32_t>(withNul.size()));
        out->setValue("b", 1, "", 0);
        return true;
      }));
  // The result holds all three bytes of "x\0y", keeps "b" as an empty text and has no entry for
  // "c", so a caller can tell empty from absent.
  EXPECT_EQ(store_.multiRead("s", std::vector<std::string>{"a", "b", "c"}), (Map{{"a", withNul}, {"b", ""}}));

  EXPECT_CALL(sdk_.handler, multiRead(StrEq("s"), _, _, true, 0)).WillOnce(Return(false));
  // When the handler answers false the result is nullopt, not an empty map, which would read as a
  // success that found nothing.
  EXPECT_EQ(store_.multiRead("s", std::vector<std::string>{"a"}, Batch::AllOrNothing), std::nullopt);
}

TEST_F(StoreMockTest, OverwriteAndListsTravelThroughTheAdapters) {
  EXPECT_CALL(sdk_.handler, overWrite(StrEq("s"), _, true, 0))
      .WillOnce(Invoke([](const char*, OverwriteRequest* r, bool, DbType) {
        // The comparison is the mock's own answer, so a wrong flag, key or pair shows up as
        // overwrite returning false.
        return r->clearFirst && r->keysToRemove->size() == 2 && std::string(r->keysToRemove->at(1)) == "y" &&
               r->pairsToWrite->count() == 1 && std::string(r->pairsToWrite->getValue("k")) == "v";
      }));
  const char* remove[] = {"x", "y"};
  EXPECT_TRUE(store_.overwrite("s", true, remove, Map{{"k", "v"}}));

  EXPECT_CALL(sdk_.handler, subDbKeys(StrEq("s"), _, 0))
      .WillOnce(Invoke([](const char*, IStringList* out, DbType) {
        out->add("b");
        out->add("a");
        return true;
      }));
  // "b" stays before "a": the Store keeps the handler's order and does not sort.
  EXPECT_EQ(store_.subDbKeys("s"), (std::vector<std::string>{"b", "a"}));
  // A listing that fails without a reason: the health probe (the same
  // listing) says the store is not open.
  EXPECT_CALL(sdk_.handler, subDbNames(_, 0)).WillRepeatedly(Return(false));
  EXPECT_EQ(store_.subDbNames(), std::nullopt);
  EXPECT_EQ(Store::lastError().kind, zebsdk::client::ErrorKind::NotOpen);
  // The SDK still names the folder its opening tried: a store that is not
  // open has no path all the same.
  EXPECT_CALL(sdk_.handler, getDbName(0)).WillRepeatedly(Return("/db/folder"));
  EXPECT_EQ(store_.dbPath(), std::nullopt);
  EXPECT_EQ(Store::lastError().kind, zebsdk::client::ErrorKind::NotOpen);
  // The newest matching expectation wins, so the probe now succeeds. The same Store then gives its
  // path, which shows that the earlier NotOpen was not remembered.
  EXPECT_CALL(sdk_.handler, subDbNames(_, 0)).WillRepeatedly(Return(true));
  EXPECT_EQ(store_.dbPath(), "/db/folder");
  // A successful call clears the NotOpen left by the one before it.
  EXPECT_FALSE(Store::lastError());
  // Even with an open store, a null name becomes nullopt; building a string from it would be
  // undefined behaviour.
  EXPECT_CALL(sdk_.handler, getDbName(0)).WillOnce(Return(nullptr));
  EXPECT_EQ(store_.dbPath(), std::nullopt);
}

}  // namespace
