// Handler references taken by the client layer are given back exactly once,
// whatever moves and resets happen in between.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "hostdev/mock_handler.h"

namespace {

using hostdev::FakeSdk;
using zebsdk::client::HandlerRef;
using zebsdk::client::Store;

TEST(HandlerRefTest, MovesAndResetsKeepTheCountBalanced) {
  FakeSdk sdk;
  {
    HandlerRef a = HandlerRef::acquire(sdk.exports());
    ASSERT_TRUE(a);
    EXPECT_EQ(a.get(), &sdk.handler);

    HandlerRef b(std::move(a));  // the reference moves, none is taken
    EXPECT_FALSE(a);             // NOLINT(bugprone-use-after-move): moved-from holds nothing
    EXPECT_TRUE(b);
    EXPECT_EQ(sdk.refs, 1);

    HandlerRef c = HandlerRef::acquire(sdk.exports());
    EXPECT_EQ(sdk.refs, 2);
    c = std::move(b);  // c's own reference goes back first
    EXPECT_EQ(sdk.refs, 1);
    EXPECT_FALSE(b);  // NOLINT(bugprone-use-after-move)

    HandlerRef& alias = c;
    c = std::move(alias);  // self-move keeps the reference
    EXPECT_TRUE(c);
    EXPECT_EQ(sdk.refs, 1);

    std::vector<HandlerRef> many;
    for (int i = 0; i < 20; ++i) many.push_back(HandlerRef::acquire(sdk.exports()));  // reallocations move
    EXPECT_EQ(sdk.refs, 21);
    many.erase(many.begin(), many.begin() + 5);
    EXPECT_EQ(sdk.refs, 16);

    c.reset();
    c.reset();  // a second reset gives nothing back
    EXPECT_EQ(sdk.refs, 15);
  }
  EXPECT_EQ(sdk.refs, 0);
  EXPECT_EQ(sdk.creates, 22);
  EXPECT_EQ(sdk.strayReleases, 0);
}

TEST(HandlerRefTest, FailedCreationHoldsNothingAndReleasesNothing) {
  FakeSdk sdk;
  sdk.throwOnCreate = true;
  {
    HandlerRef ref = HandlerRef::acquire(sdk.exports());
    EXPECT_FALSE(ref);
    EXPECT_EQ(ref.get(), nullptr);
  }
  {
    zebsdk::client::Exports incomplete = sdk.exports();
    incomplete.release = nullptr;  // a reference that could never be given back is never taken
    sdk.throwOnCreate = false;
    EXPECT_FALSE(HandlerRef::acquire(incomplete));
  }
  EXPECT_EQ(sdk.creates, 0);
  EXPECT_EQ(sdk.strayReleases, 0);
}

TEST(HandlerRefTest, StoresOwnOneReferenceEachAcrossMoves) {
  FakeSdk sdk;
  EXPECT_CALL(sdk.handler, init(::testing::NotNull())).Times(2).WillRepeatedly(::testing::Return(true));
  {
    Store a = Store::open(zebsdk::client::HostServices(), sdk.exports());
    Store b = Store::open(zebsdk::client::HostServices(), sdk.exports());
    EXPECT_EQ(sdk.refs, 2);
    a = std::move(b);
    EXPECT_EQ(sdk.refs, 1);
    Store c(std::move(a));
    EXPECT_EQ(sdk.refs, 1);
    // Moved-from stores hold nothing and never reach the handler (the strict
    // mock fails on any call).
    EXPECT_FALSE(a);  // NOLINT(bugprone-use-after-move)
    EXPECT_FALSE(a.get("s", "k"));
    EXPECT_FALSE(b.set("s", "k", "v"));  // NOLINT(bugprone-use-after-move)
    EXPECT_FALSE(b.beginWrite("s"));
    c.close();
    EXPECT_EQ(sdk.refs, 0);
    EXPECT_FALSE(c.subDbNames());
  }
  EXPECT_EQ(sdk.refs, 0);
  EXPECT_EQ(sdk.strayReleases, 0);
}

TEST(HandlerRefTest, OpenGivesTheReferenceBackWhenInitThrows) {
  FakeSdk sdk;
  EXPECT_CALL(sdk.handler, init(::testing::_)).WillOnce(::testing::Throw(std::bad_alloc()));
  Store store = Store::open(zebsdk::client::HostServices(), sdk.exports());
  EXPECT_FALSE(store);
  EXPECT_EQ(sdk.refs, 0);
  EXPECT_EQ(sdk.strayReleases, 0);
}

}  // namespace
