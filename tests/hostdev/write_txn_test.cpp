// The scoped write transaction stores its writes only by a commit and gives
// its handle back exactly once.
#include <gtest/gtest.h>

#include <utility>

#include "hostdev/mock_handler.h"

namespace {

using hostdev::FakeSdk;
using hostdev::MockWriteTxn;
using ::testing::InSequence;
using ::testing::NiceMock;
using ::testing::Return;
using ::testing::StrEq;
using zebsdk::client::Store;
using zebsdk::client::WriteTxn;

// Runs WriteTxn against a mocked handler and mocked transactions, so the calls that reach the SDK
// and their order can be checked. The fixture opens a store on the fake exports; a test then lists
// the calls it expects, begins a write and lets the WriteTxn go out of scope. That local ends
// before the fixture's members do, so the abort and release made by its destructor still meet live
// mocks.
class WriteTxnTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // gmock needs an expectation in place before the call it describes, so this comes ahead of
    // Store::open.
    EXPECT_CALL(sdk_.handler, init(::testing::_)).WillOnce(Return(true));
    store_ = Store::open(zebsdk::client::HostServices(), sdk_.exports());
  }
  // The handler hands out txn_; begin answers begun.
  void expectCreate(bool begun) {
    // The handle is the fixture's own member, so releasing it is only a recorded call and frees
    // nothing.
    EXPECT_CALL(sdk_.handler, createWriteTxn(0)).WillOnce(Return(&txn_));
    EXPECT_CALL(txn_, begin(StrEq("sub"))).WillOnce(Return(begun));
  }

  // Declared before store_, so it is destroyed after it and the exports outlast the store opened
  // on them.
  FakeSdk sdk_;
  Store store_;
  // A nice mock answers unlisted calls with a default and no warning, so tests that rule out a
  // call have to say Times(0).
  NiceMock<MockWriteTxn> txn_;
};

TEST_F(WriteTxnTest, EndingWithoutCommitAbortsBeforeRelease) {
  expectCreate(true);
  {
    // Binds the three calls to this order; the last two come from the destructor at the end of the
    // test.
    InSequence order;
    EXPECT_CALL(sdk_.handler, setValueByWriteTxn(&txn_, StrEq("a"), StrEq("1"))).WillOnce(Return(true));
    EXPECT_CALL(txn_, abort()).WillOnce(Return(true));
    EXPECT_CALL(sdk_.handler, releaseWriteTxn(&txn_));
  }
  EXPECT_CALL(txn_, commit()).Times(0);
  WriteTxn txn = store_.beginWrite("sub");
  ASSERT_TRUE(txn);
  EXPECT_TRUE(txn.set("a", "1"));
}

TEST_F(WriteTxnTest, CommitStoresAndIsNeverFollowedByAbort) {
  expectCreate(true);
  {
    InSequence order;
    EXPECT_CALL(txn_, commit()).WillOnce(Return(true));
    EXPECT_CALL(sdk_.handler, releaseWriteTxn(&txn_));
  }
  EXPECT_CALL(txn_, abort()).Times(0);
  WriteTxn txn = store_.beginWrite("sub");
  EXPECT_TRUE(txn.commit());
  EXPECT_FALSE(txn);                // over once committed
  EXPECT_FALSE(txn.set("a", "1"));  // never reaches the handler (strict mock)
  // The single WillOnce for commit would also fail the test if this second call got through.
  EXPECT_FALSE(txn.commit());
}

TEST_F(WriteTxnTest, AFailedCommitIsReportedAndNotAbortedAfterwards) {
  expectCreate(true);
  EXPECT_CALL(txn_, commit()).WillOnce(Return(false));
  EXPECT_CALL(txn_, abort()).Times(0);
  // A handle is owed back even when its commit failed.
  EXPECT_CALL(sdk_.handler, releaseWriteTxn(&txn_));
  WriteTxn txn = store_.beginWrite("sub");
  EXPECT_FALSE(txn.commit());
}

TEST_F(WriteTxnTest, AFailedBeginReportsItsStatusAndRefusesWrites) {
  expectCreate(false);
  // ON_CALL sets the answer without fixing how often status is asked for.
  ON_CALL(txn_, status()).WillByDefault(Return(WriteTxn::kOpenFailed));
  // The handle was created before begin failed, so it still has to be released.
  EXPECT_CALL(sdk_.handler, releaseWriteTxn(&txn_));
  WriteTxn txn = store_.beginWrite("sub");
  EXPECT_FALSE(txn);
  EXPECT_EQ(txn.status(), WriteTxn::kOpenFailed);
  EXPECT_FALSE(txn.set("a", "1"));
  EXPECT_FALSE(txn.clear());
  EXPECT_FALSE(txn.commit());
}

TEST_F(WriteTxnTest, MovesReleaseTheHandleOnceAndAssignmentEndsTheTarget) {
  NiceMock<MockWriteTxn> other;
  // Handles are given out in this order, so source holds txn_ and target holds other.
  EXPECT_CALL(sdk_.handler, createWriteTxn(0)).WillOnce(Return(&txn_)).WillOnce(Return(&other));
  EXPECT_CALL(txn_, begin(StrEq("sub"))).WillOnce(Return(true));
  EXPECT_CALL(other, begin(StrEq("sub"))).WillOnce(Return(true));
  {
    InSequence order;
    // Assigning over the open `target` ends it first: aborted, released.
    EXPECT_CALL(other, abort()).WillOnce(Return(true));
    EXPECT_CALL(sdk_.handler, releaseWriteTxn(&other));
    EXPECT_CALL(txn_, abort()).WillOnce(Return(true));
    EXPECT_CALL(sdk_.handler, releaseWriteTxn(&txn_));
  }
  WriteTxn source = store_.beginWrite("sub");
  WriteTxn target = store_.beginWrite("sub");
  WriteTxn moved(std::move(source));
  EXPECT_FALSE(source);  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(source.status(), WriteTxn::kNoHandle);
  target = std::move(moved);
  EXPECT_TRUE(target);
  // After the two moves target holds txn_, so this call ends the first transaction. The second
  // abort and the three destructors must add nothing, as each abort and release is expected once.
  target.abort();
  target.abort();  // nothing left to give back
}

TEST_F(WriteTxnTest, NoHandleAndBadNamesFailAsValues) {
  EXPECT_CALL(sdk_.handler, createWriteTxn(0)).WillOnce(Return(nullptr)).WillOnce(Return(&txn_));
  // No begin and no release are expected for this one, as there is no handle to use or give back.
  WriteTxn none = store_.beginWrite("sub");
  EXPECT_FALSE(none);
  EXPECT_EQ(none.status(), WriteTxn::kNoHandle);

  // A name that cannot travel as a text reaches begin as null, which the SDK
  // refuses with its own status.
  EXPECT_CALL(txn_, begin(nullptr)).WillOnce(Return(false));
  EXPECT_CALL(sdk_.handler, releaseWriteTxn(&txn_));
  // The length is passed because a view built from the bare literal would stop at the NUL.
  WriteTxn bad = store_.beginWrite(std::string_view("s\0b", 3));
  EXPECT_FALSE(bad);
}

TEST_F(WriteTxnTest, TextsWithNulBytesAreRefusedInsteadOfCut) {
  expectCreate(true);
  EXPECT_CALL(sdk_.handler, releaseWriteTxn(&txn_));
  WriteTxn txn = store_.beginWrite("sub");
  // No setValueByWriteTxn call is expected, so both texts have to be refused before the handler.
  EXPECT_FALSE(txn.set(std::string_view("k\0x", 3), "v"));
  EXPECT_FALSE(txn.set("k", std::string_view("v\0x", 3)));
  EXPECT_TRUE(txn);  // still open: a refused put does not end it
}

}  // namespace
