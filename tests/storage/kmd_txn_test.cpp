#include <stdexcept>
#include <thread>

#include "storage_test_util.h"

namespace zebtest {
namespace {

using zebsdk::KMdEnv;
using zebsdk::KMdOutVal;
using zebsdk::KMdVal;

class KMdTxnTest : public StorageTest {
 protected:
  // The base constructor has already made the temporary folder and the host, so opening here gives
  // every test body a usable env().
  KMdTxnTest() { open(); }

  // A committed value written through the transaction layer.
  void write(const char* table, const char* key, const char* value) {
    auto txn = env()->createReadWriteTxn();
    // A failed ASSERT returns from this helper alone. The test body carries on with the failure
    // recorded.
    ASSERT_TRUE(txn->openTable(table, MDBX_CREATE));
    ASSERT_TRUE(txn->setValue(KMdVal(key), KMdVal(value), 0));
    ASSERT_TRUE(txn->commit());
  }
  std::optional<std::string> read(const char* table, const char* key) {
    auto txn = env()->createReadOnlyTxn();
    // Flags of 0 do not create the table. A missing table and a missing key therefore both come
    // back as nullopt, and a test that cares which one it was must know that the table exists.
    if (!txn->openTable(table, 0)) return std::nullopt;
    KMdOutVal out;
    if (!txn->value(KMdVal(key), out)) return std::nullopt;
    return out.toString();
  }
};

TEST_F(KMdTxnTest, ValuesCountBytesWithoutTerminator) {
  EXPECT_EQ(KMdVal(static_cast<const char*>(nullptr)).size(), 0u);
  EXPECT_EQ(KMdVal(static_cast<const char*>(nullptr)).data(), nullptr);
  EXPECT_EQ(KMdVal("abc").size(), 3u);
  // The explicit length 3 keeps the embedded NUL. Built from the literal alone, the string would
  // stop after "a" and have size 1.
  EXPECT_EQ(KMdVal(std::string("a\0b", 3)).size(), 3u);
  EXPECT_EQ(KMdOutVal().toString(), "");
}

TEST_F(KMdTxnTest, MissingKeyFailsAndIsRecorded) {
  onFreshThread([&] {
    write("t", "present", "1");
    EXPECT_EQ(read("t", "absent"), std::nullopt);
    EXPECT_TRUE(
        logs().contains("KMdTxn::value", std::string("getting data: rc=") + mdbx_strerror(MDBX_NOTFOUND)));
    EXPECT_STREQ(zebsdk::lastError().tag, "KMdTxn::value");
    EXPECT_EQ(zebsdk::lastError().code, static_cast<uint32_t>(MDBX_NOTFOUND));
  });
}

TEST_F(KMdTxnTest, RemovingAMissingKeySucceedsSilently) {
  write("t", "k", "v");
  // Opening the database and writing may have logged lines, and info lines are recorded too.
  // Clearing here makes the final emptiness check cover just the removals and their transaction.
  logs().clear();
  auto txn = env()->createReadWriteTxn();
  ASSERT_TRUE(txn->openTable("t", MDBX_CREATE));
  EXPECT_TRUE(txn->remove(KMdVal("nothing")));
  // The overload with a value removes one key and value pair. It treats a missing key as success
  // just like the overload that takes the key alone.
  EXPECT_TRUE(txn->remove(KMdVal("nothing"), KMdVal("v")));
  EXPECT_TRUE(txn->commit());
  EXPECT_TRUE(logs().lines().empty()) << logs().dump();
}

TEST_F(KMdTxnTest, ReadOnlyTransactionRefusesWrites) {
  onFreshThread([&] {
    write("t", "k", "v");
    auto txn = env()->createReadOnlyTxn();
    ASSERT_TRUE(txn->openTable("t", 0));
    EXPECT_TRUE(txn->isReadOnly());
    EXPECT_FALSE(txn->setValue(KMdVal("k"), KMdVal("w"), 0));
    EXPECT_FALSE(txn->remove(KMdVal("k")));
    EXPECT_FALSE(txn->emptyDb());
    EXPECT_FALSE(txn->dropDb());
    EXPECT_TRUE(txn->commit());
    EXPECT_EQ(read("t", "k"), "v");
    EXPECT_EQ(zebsdk::lastError().tag, nullptr);
  });
}

TEST_F(KMdTxnTest, OneTransactionPerThreadAndOneWriterPerProcess) {
  onFreshThread([&] {
    auto first = env()->createReadOnlyTxn();
    ASSERT_TRUE(first->isOpen());
    auto second = env()->createReadOnlyTxn();
    EXPECT_FALSE(second->isOpen());
    EXPECT_TRUE(logs().contains("KMdReadOnlyTxn::openTxn", "Duplicate transaction"));
    EXPECT_EQ(zebsdk::lastError().tag, nullptr);  // logged, not recorded

    // The layer lets a writer start beside this thread's reader; the engine
    // itself refuses the overlap.
    const zebsdk::WriteResult overlapping = env()->createReadWriteTxn()->beginResult();
    EXPECT_EQ(overlapping.kind(), zebsdk::WriteResult::Kind::Failed);
    EXPECT_EQ(overlapping.code(), MDBX_TXN_OVERLAPPING);
    EXPECT_EQ(zebsdk::lastError().code, static_cast<uint32_t>(MDBX_TXN_OVERLAPPING));
    EXPECT_FALSE(logs().contains("KMdReadWriteTxn::openTxn", "Duplicate transaction"));
    EXPECT_TRUE(first->commit());

    auto writer = env()->createReadWriteTxn();
    ASSERT_TRUE(writer->isOpen()) << logs().dump();
    EXPECT_EQ(env()->writeTxnCount(), 1u);
    // No second writer, on this thread or another, and no reader beside it.
    EXPECT_EQ(env()->createReadWriteTxn()->beginResult().kind(), zebsdk::WriteResult::Kind::Busy);
    std::thread([this] {
      EXPECT_EQ(env()->writeTxnCount(), 0u);
      EXPECT_FALSE(env()->noWriteTxn());
      EXPECT_EQ(env()->createReadWriteTxn()->beginResult().kind(), zebsdk::WriteResult::Kind::Busy);
      EXPECT_TRUE(env()->createReadOnlyTxn()->isOpen());  // other threads still read
    }).join();
    EXPECT_FALSE(env()->createReadOnlyTxn()->isOpen());
    EXPECT_EQ(logs().count("KMdReadWriteTxn::openTxn", "Duplicate transaction"), 2u);

    EXPECT_TRUE(writer->commit());
    EXPECT_EQ(env()->readTxnCount(), 0u);
    EXPECT_EQ(env()->writeTxnCount(), 0u);
    EXPECT_TRUE(env()->noWriteTxn());
    EXPECT_TRUE(second->renew());
    EXPECT_TRUE(second->isOpen());
  });
}

TEST_F(KMdTxnTest, DestroyingAWriterCommitsUnlessAborted) {
  {
    auto txn = env()->createReadWriteTxn();
    ASSERT_TRUE(txn->openTable("t", MDBX_CREATE));
    // There is no commit call in this block. The destructor at the closing brace stores the value.
    ASSERT_TRUE(txn->setValue(KMdVal("kept"), KMdVal("1"), 0));
  }
  {
    auto txn = env()->createReadWriteTxn();
    ASSERT_TRUE(txn->openTable("t", MDBX_CREATE));
    ASSERT_TRUE(txn->setValue(KMdVal("gone"), KMdVal("1"), 0));
    EXPECT_TRUE(txn->abort());
    // After an abort there is nothing left to commit, and the destructor must not store the value
    // either.
    EXPECT_FALSE(txn->commit());
  }
  EXPECT_EQ(read("t", "kept"), "1");
  // The first block created table "t", so nullopt here means that the key is missing, not the
  // table.
  EXPECT_EQ(read("t", "gone"), std::nullopt);
  EXPECT_TRUE(env()->noWriteTxn());
}

// A writer destroyed while an exception unwinds aborts: half a batch is
// never committed on the way out. One made during the unwinding (in a
// handler) still commits as usual.
TEST_F(KMdTxnTest, AWriterUnwoundByAnExceptionAborts) {
  try {
    auto txn = env()->createReadWriteTxn();
    ASSERT_TRUE(txn->openTable("t", MDBX_CREATE));
    ASSERT_TRUE(txn->setValue(KMdVal("half"), KMdVal("1"), 0));
    throw std::runtime_error("host object failed");
  } catch (const std::runtime_error&) {
    // The first writer was destroyed before the handler was entered, so the writer slot is free
    // again.
    auto txn = env()->createReadWriteTxn();
    ASSERT_TRUE(txn->openTable("t", MDBX_CREATE));
    ASSERT_TRUE(txn->setValue(KMdVal("handled"), KMdVal("1"), 0));
  }
  EXPECT_EQ(read("t", "half"), std::nullopt);
  EXPECT_EQ(read("t", "handled"), "1");
  EXPECT_TRUE(env()->noWriteTxn());
}

TEST_F(KMdTxnTest, CommitRunsOnce) {
  auto txn = env()->createReadWriteTxn();
  ASSERT_TRUE(txn->openTable("t", MDBX_CREATE));
  EXPECT_TRUE(txn->commit());
  // The first commit finishes the object. Later commits and aborts report false instead of acting
  // twice.
  EXPECT_FALSE(txn->commit());
  EXPECT_FALSE(txn->abort());
  EXPECT_TRUE(txn->isFinished());
}

TEST_F(KMdTxnTest, ReadOfANeverWrittenTableFailsAtTheOpen) {
  auto txn = env()->createReadOnlyTxn();
  EXPECT_FALSE(txn->openTable("never", 0));
  EXPECT_TRUE(logs().contains("KMdTable::createTable", "Unable to open named database: rc="));
  // No retry: the failed table stays, data operations refuse.
  EXPECT_FALSE(txn->openTable("never", 0));
  KMdOutVal out;
  EXPECT_FALSE(txn->value(KMdVal("k"), out));
  // An empty text matches any message, so this counts all lines with the tag. One line after two
  // calls shows that the second open did not try the engine again.
  EXPECT_EQ(logs().count("KMdTable::createTable", ""), 1u);
}

TEST_F(KMdTxnTest, BeginRetriesWhileTheMapCannotGrow) {
  onFreshThread([&] {
    // Two failures: the third attempt succeeds after the limit was raised.
    zebsdk::injectBeginFaultsForTest(MDBX_UNABLE_EXTEND_MAPSIZE, 2);
    auto txn = env()->createReadWriteTxn();
    EXPECT_TRUE(txn->isOpen());
    EXPECT_FALSE(logs().contains("KMdTxn::createTxn", ""));
    MDBX_envinfo info{};
    ASSERT_EQ(mdbx_env_info_ex(env()->handle(), nullptr, &info, sizeof(info)), MDBX_SUCCESS);
    EXPECT_EQ(info.mi_geo.upper, static_cast<uint64_t>(KMdEnv::kMaxDbSize));
    EXPECT_EQ(env()->dbSizeUpper(), KMdEnv::kMinDbSize);
    txn->abort();

    // Three failures: given up after the third, logged once.
    zebsdk::injectBeginFaultsForTest(MDBX_UNABLE_EXTEND_MAPSIZE, 3);
    EXPECT_FALSE(env()->createReadOnlyTxn()->isOpen());
    EXPECT_EQ(logs().count("KMdTxn::createTxn", "Unable to start openReadOnlyTxn: rc="), 1u);
    EXPECT_EQ(zebsdk::lastError().code, static_cast<uint32_t>(MDBX_UNABLE_EXTEND_MAPSIZE));

    // Other failures are not retried.
    zebsdk::injectBeginFaultsForTest(MDBX_PANIC, 3);
    const zebsdk::WriteResult panicked = env()->createReadWriteTxn()->beginResult();
    EXPECT_EQ(panicked.kind(), zebsdk::WriteResult::Kind::Failed);
    EXPECT_EQ(panicked.code(), MDBX_PANIC);
    zebsdk::injectBeginFaultsForTest(0, 0);
    EXPECT_TRUE(env()->createReadWriteTxn()->isOpen());
  });
}

TEST_F(KMdTxnTest, AFullMapFailsThePutNotTheProcess) {
  onFreshThread([&] {
    // Past the 32 MiB upper size of a new file.
    const std::string big(1024 * 1024, 'x');
    auto txn = env()->createReadWriteTxn();
    ASSERT_TRUE(txn->openTable("t", MDBX_CREATE));
    bool full = false;
    for (int i = 0; i < 64 && !full; ++i) {
      full = !txn->setValue(KMdVal("k" + std::to_string(i)), KMdVal(big), 0);
    }
    EXPECT_TRUE(full);
    EXPECT_EQ(zebsdk::lastError().code, static_cast<uint32_t>(MDBX_MAP_FULL));
    EXPECT_TRUE(logs().contains("KMdTxn::setValue", "mdbx_cursor_put: rc="));
    EXPECT_TRUE(txn->abort());
    // The environment stays usable.
    write("t", "small", "1");
    EXPECT_EQ(read("t", "small"), "1");
  });
}

}  // namespace
}  // namespace zebtest
