// Another process holding the engine's writer lock.
#include <chrono>
#include <thread>

#include "storage/kmd_write_txn.h"
#include "storage_test_util.h"
#include "support/child.h"

namespace zebtest {
namespace {

using zebsdk::WriteResult;

// Joins the environment in args[0], holds the writer until the parent says
// "release", then commits and reports "released".
ZEBTEST_CHILD(holdWriter) {
  MDBX_env* env = nullptr;
  if (mdbx_env_create(&env) != MDBX_SUCCESS) return 1;
  // The engine takes the table limit only before the environment is opened.
  mdbx_env_set_option(env, MDBX_opt_max_db, 256);
  // MDBX_ACCEDE joins the environment in the mode the parent already uses, rather than failing
  // where the flags differ.
  if (mdbx_env_open(env, args.at(0).c_str(), MDBX_ACCEDE | MDBX_WRITEMAP, 0640) != MDBX_SUCCESS) return 2;
  MDBX_txn* txn = nullptr;
  if (mdbx_txn_begin(env, nullptr, MDBX_TXN_READWRITE, &txn) != MDBX_SUCCESS) return 3;
  // Sent only once the write transaction has begun, so a parent that has read it knows the lock is
  // held.
  tellParent("ready");
  hearParent();
  mdbx_txn_commit(txn);
  tellParent("released");
  // Keeps the process and its environment open after the commit, until the parent sends another
  // line or closes the pipe.
  hearParent();
  mdbx_env_close(env);
  return 0;
}

// Waits (polling the recorder) until a log line shows the engine's busy code.
bool waitForBusyLine() {
  const std::string busy = mdbx_strerror(MDBX_BUSY);
  // The deadline turns a busy line that never comes into a failed assertion instead of a hang.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!logs().contains("KMdTxn::createTxn", busy)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

class KMdProcessTest : public StorageTest {
 protected:
  // "before" is committed while no other process holds the writer, so the tests have a known value
  // to fall back on.
  KMdProcessTest() {
    open();
    EXPECT_TRUE(put("t", "k", "before"));
  }
  ChildProcess holdWriter() {
    ChildProcess child = ChildProcess::start("holdWriter", {dir_});
    EXPECT_EQ(child.readLine(), "ready");
    return child;
  }
  // Returns only after the child has committed, so a write that follows does not meet its lock.
  void release(ChildProcess& child) {
    child.writeLine("release");
    EXPECT_EQ(child.readLine(), "released");
  }
};

TEST_F(KMdProcessTest, WritesFailAtOnceWhileAnotherProcessWrites) {
  // A thread keeps its first recorded failure, so the check for the busy code needs a thread with
  // no earlier one.
  onFreshThread([&] {
    ChildProcess child = holdWriter();
    const WriteResult during = db_->setValueNow("t", "k", "during");
    EXPECT_EQ(during.kind(), WriteResult::Kind::Busy);
    EXPECT_EQ(during.code(), MDBX_BUSY);
    EXPECT_TRUE(logs().contains(
        "KMdTxn::createTxn", std::string("Unable to start openReadOnlyTxn: rc=") + mdbx_strerror(MDBX_BUSY)))
        << logs().dump();
    EXPECT_EQ(zebsdk::lastError().code, static_cast<uint32_t>(MDBX_BUSY));
    // The explicit transaction meets the same lock: begin() fails with a status of its own, and
    // the handle still has to be given back.
    IWriteTxn* handle = db_->createWriteTxn();
    EXPECT_FALSE(handle->begin("t"));
    EXPECT_EQ(handle->status(), zebsdk::KMDdbWriteTxn::kOpenFailed);
    db_->releaseWriteTxn(handle);
    EXPECT_EQ(get("t", "k"), "before");  // reads go on

    release(child);
    EXPECT_EQ(db_->setValueNow("t", "k", "after").kind(), WriteResult::Kind::Ok);
    EXPECT_EQ(get("t", "k"), "after");
  });
}

TEST_F(KMdProcessTest, CloseWaitsForABusyWriterBeforeFlushing) {
  ChildProcess child = holdWriter();
  ASSERT_TRUE(db_->setValue("t", "k", "queued", false));
  ASSERT_TRUE(db_->setValue("t", "x", "1", false));
  std::thread closer([this] { db_->closeDb(); });
  // The lock is let go only after a write attempt was seen to meet it. Releasing earlier could let
  // the close succeed without any waiting.
  ASSERT_TRUE(waitForBusyLine()) << logs().dump();
  release(child);
  closer.join();
  EXPECT_FALSE(logs().contains("KMdDb::closeDb", "were not written"));
  ASSERT_TRUE(db_->reopenDb());
  EXPECT_EQ(get("t", "k"), "queued");
  EXPECT_EQ(get("t", "x"), "1");
}

TEST_F(KMdProcessTest, CloseReportsWhatItCouldNotWrite) {
  ChildProcess child = holdWriter();
  ASSERT_TRUE(db_->setValue("t", "k", "queued", false));
  ASSERT_TRUE(db_->remove("t", "k", false));
  db_->flushAllFinal();  // gives up after its wait...
  // The set and the removal of the same key stay two entries; they are neither merged nor dropped
  // when the flush gives up.
  EXPECT_EQ(db_->getSubDb("t")->pendingCount(), 2u);
  db_->closeDb();  // ...and the close tries once more, then reports
  EXPECT_TRUE(logs().contains("KMdDb::closeDb", "2 buffered entries of sub-database t were not written"))
      << logs().dump();
  // The close has already finished, so freeing the writer now cannot rescue its entries; it only
  // clears the way for the reopen.
  release(child);
  ASSERT_TRUE(db_->reopenDb());
  // Shows that neither entry landed: the set alone would leave "queued", and the removal would
  // leave no value.
  EXPECT_EQ(get("t", "k"), "before");
}

}  // namespace
}  // namespace zebtest
