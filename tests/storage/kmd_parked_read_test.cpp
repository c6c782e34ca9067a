// A thread's read transaction is reset when its read ends and renewed by its
// next read: the renewed snapshot must be as fresh as a new transaction's,
// the parked one must hold no snapshot at all, and none may survive its open
// or serve another store.
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "storage_test_util.h"
#include "support/child.h"

namespace zebtest {
namespace {

class ParkedReadTest : public StorageTest {
 protected:
  // Without the read cache, so that every read goes to the engine.
  ParkedReadTest() { openWithoutReadCache(); }

  MDBX_envinfo info() {
    MDBX_envinfo out{};
    EXPECT_EQ(mdbx_env_info_ex(env()->handle(), nullptr, &out, sizeof(out)), MDBX_SUCCESS);
    return out;
  }
};

TEST_F(ParkedReadTest, ARenewedReadSeesEveryCommitBeforeIt) {
  ASSERT_EQ(env()->readCache(), nullptr);
  ChildProcess other = ChildProcess::start("cacheWriter", {dir_});
  ASSERT_EQ(other.readLine(), "ready");
  ASSERT_TRUE(put("t", "k", "one"));
  ASSERT_EQ(get("t", "k"), "one");

  other.writeLine("set t k two");
  ASSERT_EQ(other.readLine(), "ok");
  EXPECT_EQ(get("t", "k"), "two");  // another process's commit
  ASSERT_TRUE(put("t", "k", "three"));
  EXPECT_EQ(get("t", "k"), "three");  // this process's
  other.writeLine("drop t");
  ASSERT_EQ(other.readLine(), "ok");
  EXPECT_EQ(get("t", "k"), std::nullopt);  // a table gone meanwhile
  other.closeStdin();
  EXPECT_EQ(other.wait(), 0);
}

TEST_F(ParkedReadTest, AParkedReadHoldsBackNoCommit) {
  ASSERT_TRUE(put("t", "k", "v0"));
  ASSERT_EQ(get("t", "k"), "v0");
  for (int i = 1; i <= 3; ++i) ASSERT_TRUE(put("t", "k", ("v" + std::to_string(i)).c_str()));
  // The oldest snapshot in use is the newest one: nothing pins old pages.
  MDBX_envinfo now = info();
  EXPECT_EQ(now.mi_latter_reader_txnid, now.mi_recent_txnid);

  // The same check sees an open read (it is not blind).
  auto open = env()->createReadOnlyTxn();
  ASSERT_TRUE(open->isOpen());
  std::thread([this] { ASSERT_TRUE(put("t", "k", "v4")); }).join();
  now = info();
  EXPECT_LT(now.mi_latter_reader_txnid, now.mi_recent_txnid);
}

TEST_F(ParkedReadTest, ThreadsBeyondTheBoundAndAReopenReadRightValues) {
  ASSERT_TRUE(put("t", "k", "before"));
  ASSERT_EQ(get("t", "k"), "before");  // this thread parks one
  std::vector<std::thread> readers;
  std::atomic<int> wrong{0};
  for (size_t i = 0; i < 3 * zebsdk::KMdEnv::kMaxParkedReads; ++i) {
    readers.emplace_back([this, &wrong] {
      for (int r = 0; r < 3; ++r) {
        if (get("t", "k") != "before") ++wrong;
      }
    });
  }
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(wrong.load(), 0);

  // The threads are gone and their parked reads with the old open: this
  // thread's one of the old open is never taken for the new one.
  ASSERT_TRUE(db_->reopenDb());
  ASSERT_TRUE(put("t", "k", "after"));
  EXPECT_EQ(get("t", "k"), "after");
  std::thread([this, &wrong] {
    if (get("t", "k") != "after") ++wrong;
  }).join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST_F(ParkedReadTest, OneThreadReadingTwoStoresGetsEachStoresValue) {
  ASSERT_TRUE(put("t", "k", "first store"));
  zebsdk::KMdDb second;
  ::setenv("ZEBSDK_READ_CACHE", "0", 1);
  ASSERT_TRUE(second.openDb(makeTempDir("second").c_str()));
  ::unsetenv("ZEBSDK_READ_CACHE");
  ASSERT_TRUE(second.setValue("t", "k", "second store", true));
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(get("t", "k"), "first store");
    Buffer buffer;
    ASSERT_TRUE(second.getValue("t", "k", buffer.get()));
    EXPECT_EQ(buffer.str(), "second store");
  }
}

}  // namespace
}  // namespace zebtest
