/*
 * Exercises the sub-database layer of an MDBX store through the fixture's db_, going down to
 * getSubDb() or readValue() where a bool would hide the reason for a failure. The last argument of
 * setValue and remove picks the path: true commits at once, false queues the entry in its
 * sub-database, where reads don't see it until flush() or flushAll() commits the queue in order.
 * For the batch calls the same argument means all-or-nothing. Later tests make that commit fail,
 * through injected faults, a throwing log callback or a full map, and check what is left in the
 * queue. An injected fault hits the next commits, so it is set just before the flush under test.
 */
#include <mdbx.h>

#include <cstring>
#include <map>
#include <stdexcept>

#include "env/perf_scope.h"
#include "env/zeb_env.h"
#include "storage/kmd_sub_database.h"
#include "storage_test_util.h"

namespace zebtest {
namespace {

using zebsdk::WriteResult;

class KMdSubDatabaseTest : public StorageTest {
 protected:
  KMdSubDatabaseTest() { open(); }
  // A failed listing is recorded as a test failure but still returns whatever the list holds, so
  // use this only for sub-databases that exist.
  std::vector<std::string> keys(const char* subDb) {
    StringList list;
    EXPECT_TRUE(db_->subDbKeys(subDb, &list));
    return list.items();
  }
};

TEST_F(KMdSubDatabaseTest, ReadsReturnExactBytesAndLeaveTheBufferOnFailure) {
  Buffer buffer;
  // Four bytes hold "old" and its terminator, while length counts only the three characters. The
  // preset content shows whether a failed read touched the buffer.
  buffer.raw.data = static_cast<char*>(std::malloc(4));
  std::memcpy(buffer.raw.data, "old", 4);
  buffer.raw.length = 3;
  EXPECT_FALSE(db_->getValue("never", "k", buffer.get()));
  EXPECT_EQ(buffer.str(), "old");

  ASSERT_TRUE(put("t", "empty", ""));
  ASSERT_TRUE(put("t", "k", "first"));
  ASSERT_TRUE(put("t", "k", "second"));  // insert or replace
  EXPECT_FALSE(db_->getValue("t", "missing", buffer.get()));
  EXPECT_EQ(buffer.str(), "old");
  ASSERT_TRUE(db_->getValue("t", "k", buffer.get()));
  EXPECT_EQ(buffer.raw.length, 6);
  EXPECT_STREQ(buffer.raw.data, "second");
  ASSERT_TRUE(db_->getValue("t", "empty", buffer.get()));
  // An empty value is a successful read with a null pointer and length 0, so callers must tell
  // "empty" from "not found" by the return value, not by the data.
  EXPECT_EQ(buffer.raw.data, nullptr);
  EXPECT_EQ(buffer.raw.length, 0);
}

// What a read answers, for the steps above that branch on it.
TEST_F(KMdSubDatabaseTest, AReadAnswersWhyItFoundNothing) {
  ASSERT_TRUE(put("t", "k", "v"));
  using zebsdk::ReadResult;
  // One read and the answer expected of it. The code is the engine's, or 0 when the engine
  // reported no error, and the reason names the step that stopped the read, or is empty.
  struct Case {
    const char* what;
    const char* subDb;
    const char* key;
    bool buffer;
    ReadResult::Kind kind;
    int code;
    const char* reason;
  };
  const Case cases[] = {
      {"a stored key", "t", "k", true, ReadResult::Kind::Ok, 0, ""},
      {"a missing key", "t", "missing", true, ReadResult::Kind::NotFound, MDBX_NOTFOUND, ""},
      {"a missing sub-database", "never", "k", true, ReadResult::Kind::NotFound, MDBX_NOTFOUND,
       "open the sub-database"},
      {"no buffer", "t", "k", false, ReadResult::Kind::Failed, 0, "no key or no buffer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Buffer buffer;
    const ReadResult read =
        zebsdk::KMdDbSubDatabase::readValue(env(), c.subDb, c.key, c.buffer ? buffer.get() : nullptr);
    EXPECT_EQ(read.kind(), c.kind) << read.describe();
    EXPECT_EQ(read.code(), c.code) << read.describe();
    EXPECT_EQ(read.reason(), c.reason);
  }
  // With the store closed, a read must still come back as a Failed result that describes itself.
  db_->closeDb();
  Buffer buffer;
  EXPECT_EQ(zebsdk::KMdDbSubDatabase::readValue(env(), "t", "k", buffer.get()).describe(),
            "failed: the store is not open");
}

TEST_F(KMdSubDatabaseTest, NullArgumentsAreRefused) {
  Buffer buffer;
  StringList list{"k"};
  Configs bag;
  EXPECT_FALSE(db_->getValue(nullptr, "k", buffer.get()));
  EXPECT_FALSE(db_->getValue("t", nullptr, buffer.get()));
  EXPECT_FALSE(db_->getValue("t", "k", nullptr));
  EXPECT_FALSE(db_->setValue(nullptr, "k", "v", true));
  EXPECT_FALSE(db_->setValue("t", nullptr, "v", false));
  EXPECT_FALSE(db_->remove("t", nullptr, true));
  EXPECT_FALSE(db_->multiWrite("t", nullptr, true));
  EXPECT_FALSE(db_->multiRemove("t", nullptr, true));
  EXPECT_FALSE(db_->multiRead("t", nullptr, &bag, true));
  EXPECT_FALSE(db_->multiRead("t", &list, nullptr, true));
  EXPECT_FALSE(db_->overwrite("t", nullptr, true));
  EXPECT_FALSE(db_->subDbKeys("t", nullptr));
  EXPECT_FALSE(db_->subDbKVs(nullptr, &bag));
  EXPECT_FALSE(db_->dropSubDb(nullptr));
  // A null value is an empty value, buffered or not.
  EXPECT_TRUE(db_->setValue("t", "a", nullptr, true));
  EXPECT_TRUE(db_->setValue("t", "b", nullptr, false));
  // Only "b" depends on this flush; "a" was stored at once by the immediate call.
  db_->flushAll();
  EXPECT_EQ(get("t", "a"), "");
  EXPECT_EQ(get("t", "b"), "");
}

TEST_F(KMdSubDatabaseTest, BufferedWritesAppearOnlyAfterAFlush) {
  ASSERT_TRUE(put("t", "k", "old"));
  ASSERT_TRUE(put("t", "gone", "x"));
  EXPECT_TRUE(db_->setValue("t", "k", "new", false));
  EXPECT_TRUE(db_->setValue("t", "added", "1", false));
  EXPECT_TRUE(db_->remove("t", "added", false));
  EXPECT_TRUE(db_->remove("t", "gone", false));
  EXPECT_EQ(get("t", "k"), "old");
  EXPECT_EQ(get("t", "gone"), "x");
  // The queue does not merge entries for one key: the write and the removal of "added" count
  // separately, so two writes and two removals make 4.
  EXPECT_EQ(db_->getSubDb("t")->pendingCount(), 4u);
  db_->flush("t");
  EXPECT_EQ(db_->getSubDb("t")->pendingCount(), 0u);
  EXPECT_EQ(get("t", "k"), "new");
  // The write of "added" is followed by its removal in the same flush, so it ends up absent.
  // Applied in the other order, the value would survive.
  EXPECT_EQ(get("t", "added"), std::nullopt);
  EXPECT_EQ(get("t", "gone"), std::nullopt);
}

TEST_F(KMdSubDatabaseTest, ImmediateWriteFailuresAreReportedAsFailures) {
  onFreshThread([&] {
    const std::string key = overlongKey(env());
    EXPECT_FALSE(db_->setValue("t", key.c_str(), "v", true));
    // Repeats the refused write through the call that returns a WriteResult, since the bool above
    // cannot show the engine code.
    const WriteResult refused = db_->setValueNow("t", key.c_str(), "v");
    EXPECT_EQ(refused.kind(), WriteResult::Kind::Failed);
    EXPECT_EQ(refused.code(), MDBX_BAD_VALSIZE);
    // The key is too long for a whole log line; the short one shows the text.
    EXPECT_TRUE(logs().contains("KMdDbSubDatabase::setValue", ""));
    EXPECT_EQ(zebsdk::lastError().code, static_cast<uint32_t>(MDBX_BAD_VALSIZE));
    EXPECT_FALSE(db_->remove("t", key.c_str(), true));
    EXPECT_TRUE(logs().contains("KMdDbSubDatabase::remove", ""));
    // Values are plain bytes: printf conversions such as these must come back unchanged.
    EXPECT_EQ(db_->setValueNow("t", "k", "%s%n").kind(), WriteResult::Kind::Ok);
    EXPECT_EQ(get("t", "k"), "%s%n");
  });
}

TEST_F(KMdSubDatabaseTest, BatchesAreAllOrNothingWhenAsked) {
  const std::string longKey = overlongKey(env());
  // The overlong key stands between two good pairs, so a batch that stopped at the failure without
  // rolling back would leave "a" behind.
  Configs pairs{{"a", "1"}, {longKey, "x"}, {"b", "2"}};
  EXPECT_FALSE(db_->multiWrite("t", &pairs, true));
  EXPECT_EQ(db_->getSubDb("t")->multiWrite(env(), &pairs, true).kind(), WriteResult::Kind::Failed);
  EXPECT_EQ(get("t", "a"), std::nullopt);
  // Without all-or-nothing the bad pair is skipped, the others are stored, and the call still
  // reports success.
  EXPECT_TRUE(db_->multiWrite("t", &pairs, false));
  EXPECT_EQ(get("t", "a"), "1");
  EXPECT_EQ(get("t", "b"), "2");

  // One removable key, one the engine refuses and one that was never stored. With the flag off,
  // neither of the last two turns the call into a failure.
  StringList removals{"a", longKey, "nothing"};
  EXPECT_FALSE(db_->multiRemove("t", &removals, true));
  EXPECT_EQ(get("t", "a"), "1");
  EXPECT_TRUE(db_->multiRemove("t", &removals, false));
  EXPECT_EQ(get("t", "a"), std::nullopt);
  EXPECT_EQ(get("t", "b"), "2");
}

TEST_F(KMdSubDatabaseTest, MultiReadKeepsOnlyWhatItFound) {
  Configs stored{{"a", "1"}, {"e", ""}};
  ASSERT_TRUE(db_->multiWrite("t", &stored, true));
  struct Case {
    std::vector<std::string> keys;
    bool allOrNothing;
    bool result;
    std::map<std::string, std::string> out;  // the bag held {"pre": "x"} before
  };
  // Found pairs are added to what the bag already holds. A failed all-or-nothing read empties the
  // bag, even of the "pre" entry it came with, while an empty key list succeeds and changes
  // nothing.
  const Case cases[] = {
      {{"a", "e"}, true, true, {{"pre", "x"}, {"a", "1"}, {"e", ""}}},
      {{"a", "missing"}, false, true, {{"pre", "x"}, {"a", "1"}}},
      {{"a", "missing"}, true, false, {}},
      {{}, true, true, {{"pre", "x"}}},
  };
  for (const Case& c : cases) {
    StringList list(c.keys);
    Configs out{{"pre", "x"}};
    EXPECT_EQ(db_->multiRead("t", &list, &out, c.allOrNothing), c.result);
    EXPECT_EQ(out.asMap(), c.out);
  }
}

TEST_F(KMdSubDatabaseTest, OverwriteAppliesClearRemovalsAndWritesTogether) {
  Configs stored{{"a", "1"}, {"b", "2"}, {"c", "3"}};
  ASSERT_TRUE(db_->multiWrite("t", &stored, true));

  StringList removals{"b"};
  Configs writes{{"d", "4"}, {"a", "10"}};
  // The first field says whether to clear the sub-database before the removals and writes. Here it
  // is false, so a, b, c loses b and gains d, giving a, c, d, and the stored "a" goes from 1 to
  // 10.
  OverwriteRequest partial{false, &removals, &writes};
  ASSERT_TRUE(db_->overwrite("t", &partial, true));
  EXPECT_EQ(keys("t"), (std::vector<std::string>{"a", "c", "d"}));
  EXPECT_EQ(get("t", "a"), "10");

  // A failing pair undoes the clear too.
  const std::string longKey = overlongKey(env());
  Configs bad{{"x", "1"}, {longKey, "2"}};
  OverwriteRequest failing{true, nullptr, &bad};
  EXPECT_FALSE(db_->overwrite("t", &failing, true));
  EXPECT_EQ(keys("t"), (std::vector<std::string>{"a", "c", "d"}));

  Configs only{{"z", "26"}};
  // With the clear on, only the pairs of this request remain, so a, c and d all go and z stays
  // alone.
  OverwriteRequest replace{true, nullptr, &only};
  ASSERT_TRUE(db_->overwrite("t", &replace, true));
  EXPECT_EQ(keys("t"), (std::vector<std::string>{"z"}));
}

TEST_F(KMdSubDatabaseTest, KeyListings) {
  StringList none;
  // Listing a sub-database that was never made is a failure, not an empty list.
  EXPECT_FALSE(db_->subDbKeys("never", &none));
  // Dropping a sub-database that does not exist succeeds. After the batch without pairs below,
  // listing "empty" works and yields no keys, unlike "never" above.
  ASSERT_TRUE(db_->dropSubDb("empty"));
  Configs create{};
  ASSERT_TRUE(db_->multiWrite("empty", &create, true));
  EXPECT_TRUE(keys("empty").empty()) << logs().dump();

  ASSERT_TRUE(put("t", "b", "2"));
  ASSERT_TRUE(put("t", "", "empty key"));
  ASSERT_TRUE(put("t", "a", "1"));
  // Keys come back in sorted order, not in the order written. The empty string is a valid key and
  // sorts first.
  EXPECT_EQ(keys("t"), (std::vector<std::string>{"", "a", "b"}));
  Configs kvs;
  ASSERT_TRUE(db_->subDbKVs("t", &kvs));
  EXPECT_EQ(kvs.asMap(), (std::map<std::string, std::string>{{"", "empty key"}, {"a", "1"}, {"b", "2"}}));
}

TEST_F(KMdSubDatabaseTest, DropKeepsTheQueueForTheNextFlush) {
  ASSERT_TRUE(put("t", "old", "1"));
  ASSERT_TRUE(db_->setValue("t", "queued", "2", false));
  ASSERT_TRUE(db_->dropSubDb("t"));
  EXPECT_EQ(get("t", "old"), std::nullopt);
  // The drop removed the stored "old" but not the queued write, so this flush makes "t" again with
  // "queued" as its only key.
  db_->flushAll();
  EXPECT_EQ(keys("t"), (std::vector<std::string>{"queued"}));
}

TEST_F(KMdSubDatabaseTest, FailedFlushCommitKeepsTheBatchAheadOfNewerEntries) {
  ASSERT_TRUE(db_->setValue("t", "k", "1", false));
  ASSERT_TRUE(db_->setValue("t", "k", "2", false));
  ASSERT_TRUE(db_->setValue("t", "other", "x", false));
  zebsdk::injectCommitFaultsForTest(MDBX_EIO, 1);
  // Flushes the one sub-database directly, because flushAll() does not hand back the result
  // checked below.
  const WriteResult flushed = db_->getSubDb("t")->flush(env());
  EXPECT_TRUE(logs().contains("KMdReadWriteTxn::commit", "mdbx_txn_commit failed: rc="));
  EXPECT_EQ(flushed.kind(), WriteResult::Kind::Failed);
  EXPECT_EQ(flushed.code(), MDBX_EIO);
  // The whole batch returns to the queue, both writes of "k" included, and nothing of it is
  // stored.
  EXPECT_EQ(db_->getSubDb("t")->pendingCount(), 3u);
  EXPECT_EQ(get("t", "k"), std::nullopt);

  // The kept batch must stay ahead of this entry: the next flush then writes 1, 2, 3 and ends at
  // 3. Putting the batch back behind it would leave the older 2 as the final value.
  ASSERT_TRUE(db_->setValue("t", "k", "3", false));  // queued after the failure
  db_->flushAll();
  EXPECT_EQ(db_->getSubDb("t")->pendingCount(), 0u);
  EXPECT_EQ(get("t", "k"), "3");
  EXPECT_EQ(get("t", "other"), "x");
}

// Stands in for a host callback that throws, so that the exception starts inside the library's own
// logging.
void throwingLog(const char*, int32_t, const char*) {
  throw std::runtime_error("host log failed");
}

// A host whose log callback throws while a flush fails: the exception goes
// its way, and the batch is neither half stored nor lost.
TEST_F(KMdSubDatabaseTest, AFlushInterruptedByAnExceptionKeepsItsBatch) {
  ASSERT_TRUE(db_->setValue("t", "k", "1", false));
  ASSERT_TRUE(db_->setValue("t", "other", "x", false));
  zebsdk::ZEBEnv::clearLogFunc();
  zebsdk::ZEBEnv::setLogFunc(&throwingLog);
  // The failed commit gets logged, and that log line is what throws in the middle of the flush.
  zebsdk::injectCommitFaultsForTest(MDBX_EIO, 1);
  EXPECT_THROW(db_->flushAll(), std::runtime_error);
  // The recording log function must be back before the steps below, or their log lines would throw
  // as well.
  zebsdk::ZEBEnv::clearLogFunc();
  zebsdk::ZEBEnv::setLogFunc(&zebtest::logFunc);
  EXPECT_EQ(db_->getSubDb("t")->pendingCount(), 2u);
  EXPECT_EQ(get("t", "k"), std::nullopt);
  // The write transaction must have been released while the exception passed through; one left
  // open would stand in the way of the next flush.
  EXPECT_TRUE(env()->noWriteTxn());
  db_->flushAll();
  EXPECT_EQ(get("t", "k"), "1");
  EXPECT_EQ(get("t", "other"), "x");
}

TEST_F(KMdSubDatabaseTest, AFlushThatFillsTheMapGrowsItOnceInsteadOfFailingForever) {
  // A new store starts with the smallest map (32 MiB); 40 values of 1 MiB
  // cannot fit. Going on after the first full put would log one failure per
  // entry, and putting the batch back would make every later flush fail.
  ASSERT_EQ(env()->dbSizeUpper(), 33554432);
  // 1 << 20 is 1,048,576 bytes, so 40 values need 41,943,040 bytes against a map of 33,554,432.
  const std::string big(1 << 20, 'v');
  for (int i = 0; i < 40; ++i)
    ASSERT_TRUE(db_->setValue("t", ("k" + std::to_string(i)).c_str(), big.c_str(), false));
  db_->flushAll();
  EXPECT_EQ(db_->getSubDb("t")->pendingCount(), 0u) << logs().dump();
  // The map goes straight to its maximum size rather than up in steps, which is why at most one
  // failed put may be logged.
  EXPECT_EQ(env()->dbSizeUpper(), zebsdk::KMdEnv::kMaxDbSize);
  EXPECT_LE(logs().count("KMdTxn::setValue", "mdbx_cursor_put: rc="), 1u);
  EXPECT_EQ(get("t", "k39"), big);
}

TEST_F(KMdSubDatabaseTest, ABatchThatCannotLandIsRetriedEntryByEntry) {
  // A commit that fails for a reason retrying the same batch cannot cure:
  // the entries are written one by one; the one that still fails alone is
  // dropped with one line, the others land and the queue is free again.
  for (const char* k : {"a", "b", "c"}) ASSERT_TRUE(db_->setValue("t", k, k, false));
  // Two faults are used up in order: the first fails the commit of the whole batch, the second the
  // lone retry of "a". The retries of "b" and "c" then commit normally.
  zebsdk::injectCommitFaultsForTest(MDBX_TXN_FULL, 2);  // the batch, then "a" alone
  db_->flushAll();
  EXPECT_EQ(db_->getSubDb("t")->pendingCount(), 0u) << logs().dump();
  EXPECT_EQ(get("t", "a"), std::nullopt);
  EXPECT_EQ(get("t", "b"), "b");
  EXPECT_EQ(get("t", "c"), "c");
  EXPECT_EQ(logs().count("KMdDbSubDatabase::flush", "dropped"), 1u) << logs().dump();

  // A failure that is the store's state (here an I/O error) keeps the batch.
  ASSERT_TRUE(db_->setValue("t", "d", "d", false));
  // Only one fault is set, so a retry entry by entry would have stored "d" and left 0 pending. The
  // count of 1 below shows that this error keeps the batch for a later flush.
  zebsdk::injectCommitFaultsForTest(MDBX_EIO, 1);
  db_->flushAll();
  EXPECT_EQ(db_->getSubDb("t")->pendingCount(), 1u);
  db_->flushAll();
  EXPECT_EQ(get("t", "d"), "d");
}

TEST_F(KMdSubDatabaseTest, AnOverlongKeyIsRefusedWhenQueued) {
  onFreshThread([&] {
    const std::string key = overlongKey(env());
    // The length is checked when the entry is queued, so the caller hears of it at once and
    // nothing unwritable reaches a flush.
    EXPECT_FALSE(db_->setValue("t", key.c_str(), "v", false));
    EXPECT_FALSE(db_->remove("t", key.c_str(), false));
    EXPECT_EQ(db_->getSubDb("t")->pendingCount(), 0u);
    EXPECT_EQ(zebsdk::lastError().code, static_cast<uint32_t>(MDBX_BAD_VALSIZE));
    // A key of exactly maxKeySize() bytes is still accepted, so the limit is inclusive.
    const std::string longest(env()->maxKeySize(), 'k');
    EXPECT_TRUE(db_->setValue("t", longest.c_str(), "v", false));
    db_->flushAll();
    EXPECT_EQ(get("t", longest.c_str()), "v");
  });
}

TEST_F(KMdSubDatabaseTest, OperationsRunInsideTheirPerformanceScopes) {
  zebsdk::gPerfBegin.store(&perfBegin);
  zebsdk::gPerfEnd.store(&perfEnd);
  ASSERT_TRUE(put("t", "k", "v"));
  EXPECT_TRUE(get("t", "k"));
  // The hooks come off before the trace is read, so that it holds just the one write and the one
  // read, each begin directly followed by its own end.
  zebsdk::clearPerfFuncs();
  EXPECT_EQ(PerfRecorder::instance().trace(),
            (std::vector<std::string>{"B:KMdDbSubDatabase::setValue", "E:KMdDbSubDatabase::setValue",
                                      "B:KMdDbSubDatabase::getValue", "E:KMdDbSubDatabase::getValue"}));
}

}  // namespace
}  // namespace zebtest
