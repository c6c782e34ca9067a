/*
 * Walks storage cursors over small tables in a real store and checks the result codes, the
 * positions and the refusal of writes. The fixture commits its tables first, and each test then
 * opens a transaction, opens a table in it and takes a cursor from that transaction. Cursors
 * report through unsigned engine codes, and a successful positioning call fills the key and data
 * passed in. One test instead builds a cursor with no engine cursor behind it.
 */
#include <functional>

#include "storage/kmd_cursor.h"
#include "storage_test_util.h"

namespace zebtest {
namespace {

using zebsdk::KMdCursor;
using zebsdk::KMdVal;

// Engine codes are signed and this one is negative, while cursor methods return uint32_t, so the
// expected value needs the same conversion.
constexpr uint32_t kNotFound = static_cast<uint32_t>(MDBX_NOTFOUND);
constexpr uint32_t kInvalid = static_cast<uint32_t>(MDBX_EINVAL);

class KMdCursorTest : public StorageTest {
 protected:
  KMdCursorTest() {
    open();
    auto txn = env()->createReadWriteTxn();
    EXPECT_TRUE(txn->openTable("t", MDBX_CREATE));
    for (const char* k : {"b", "d", "f"})
      EXPECT_TRUE(txn->setValue(KMdVal(k), KMdVal(std::string("v") + k), 0));
    EXPECT_TRUE(txn->commit());
    auto empty = env()->createReadWriteTxn();
    // No pair is written, yet the commit keeps the table, so a read-only transaction can later
    // open it with flags 0.
    EXPECT_TRUE(empty->openTable("empty", MDBX_CREATE));
    EXPECT_TRUE(empty->commit());
    // Tests here expect an empty log, so lines from the setup must go first.
    logs().clear();
  }
};

TEST_F(KMdCursorTest, PositioningFollowsKeyOrder) {
  struct Step {
    const char* what;
    std::function<uint32_t(KMdCursor&, KMdVal&, KMdVal&)> op;
    uint32_t rc;
    const char* key;  // expected key on success
  };
  // The steps share one cursor, so their order matters. After "last" stands on "f", the failed
  // "next" leaves it there, which is why "prev" gives "d". For the absent "c", find wants an exact
  // match and fails, while lowerBound moves up to "d"; nothing follows "g", so lowerBound fails
  // too.
  const Step steps[] = {
      {"first", [](KMdCursor& c, KMdVal& k, KMdVal& d) { return c.first(k, d); }, 0, "b"},
      {"next", [](KMdCursor& c, KMdVal& k, KMdVal& d) { return c.next(k, d); }, 0, "d"},
      {"current", [](KMdCursor& c, KMdVal& k, KMdVal& d) { return c.current(k, d); }, 0, "d"},
      {"last", [](KMdCursor& c, KMdVal& k, KMdVal& d) { return c.last(k, d); }, 0, "f"},
      {"next after last", [](KMdCursor& c, KMdVal& k, KMdVal& d) { return c.next(k, d); }, kNotFound,
       nullptr},
      {"prev", [](KMdCursor& c, KMdVal& k, KMdVal& d) { return c.prev(k, d); }, 0, "d"},
      {"find d", [](KMdCursor& c, KMdVal& k, KMdVal& d) { return c.find(KMdVal("d"), k, d); }, 0, "d"},
      {"find c", [](KMdCursor& c, KMdVal& k, KMdVal& d) { return c.find(KMdVal("c"), k, d); }, kNotFound,
       nullptr},
      {"lowerBound c", [](KMdCursor& c, KMdVal& k, KMdVal& d) { return c.lowerBound(KMdVal("c"), k, d); }, 0,
       "d"},
      {"lowerBound g", [](KMdCursor& c, KMdVal& k, KMdVal& d) { return c.lowerBound(KMdVal("g"), k, d); },
       kNotFound, nullptr},
      {"get first", [](KMdCursor& c, KMdVal& k, KMdVal& d) { return c.get(k, d, MDBX_FIRST); }, 0, "b"},
  };
  auto txn = env()->createReadOnlyTxn();
  ASSERT_TRUE(txn->openTable("t", 0));
  auto cursor = txn->createCursor();
  ASSERT_TRUE(cursor && cursor->isValid());
  EXPECT_TRUE(cursor->isReadOnly());
  for (const Step& s : steps) {
    // Fresh values for each step, so a result left by an earlier step cannot satisfy the checks.
    KMdVal key, data;
    EXPECT_EQ(s.op(*cursor, key, data), s.rc) << s.what;
    if (s.key != nullptr) {
      EXPECT_EQ(key.toString(), s.key) << s.what;
      EXPECT_EQ(data.toString(), std::string("v") + s.key) << s.what;
    }
  }
  EXPECT_TRUE(logs().lines().empty()) << logs().dump();  // not-found is silent
}

TEST_F(KMdCursorTest, EmptyTableIsAtItsEnd) {
  auto txn = env()->createReadOnlyTxn();
  ASSERT_TRUE(txn->openTable("empty", 0));
  auto cursor = txn->createCursor();
  KMdVal key, data;
  EXPECT_EQ(cursor->first(key, data), kNotFound);
  EXPECT_TRUE(cursor->eof());
  EXPECT_TRUE(logs().lines().empty()) << logs().dump();
}

TEST_F(KMdCursorTest, CursorWithoutEngineCursorAnswersInvalidParameter) {
  KMdCursor cursor;
  EXPECT_FALSE(cursor.init(nullptr, nullptr));
  KMdVal key, data;
  EXPECT_EQ(cursor.first(key, data), kInvalid);
  EXPECT_EQ(cursor.next(key, data), kInvalid);
  EXPECT_EQ(cursor.find(KMdVal("b"), key, data), kInvalid);
  EXPECT_EQ(cursor.lowerBound(KMdVal("b"), key, data), kInvalid);
  EXPECT_EQ(cursor.put(KMdVal("b"), data, 0), kInvalid);
  EXPECT_EQ(cursor.del(0), kInvalid);
  EXPECT_TRUE(cursor.eof());
  // Closing must be harmless without an engine cursor, and again when repeated.
  cursor.close();
  cursor.close();
}

TEST_F(KMdCursorTest, OnlyAReadWriteCursorWrites) {
  {
    auto txn = env()->createReadOnlyTxn();
    ASSERT_TRUE(txn->openTable("t", 0));
    auto cursor = txn->createCursor();
    KMdVal key, data("x");
    // Standing on a real pair rules out a missing position as the reason why del is refused.
    ASSERT_EQ(cursor->first(key, data), 0u);
    EXPECT_EQ(cursor->put(KMdVal("z"), data, 0), kInvalid);
    EXPECT_EQ(cursor->del(0), kInvalid);
  }
  {
    auto txn = env()->createReadWriteTxn();
    ASSERT_TRUE(txn->openTable("t", MDBX_CREATE));
    auto cursor = txn->createCursor();
    EXPECT_FALSE(cursor->isReadOnly());
    KMdVal key, data;
    ASSERT_EQ(cursor->first(key, data), 0u);
    EXPECT_EQ(cursor->del(0), 0u);  // removes "b"
    KMdVal value("vz");
    EXPECT_EQ(cursor->put(KMdVal("z"), value, 0), 0u);
    // The cursor is closed and released before the commit ends the transaction it belongs to.
    cursor->close();
    cursor.reset();
    EXPECT_TRUE(txn->commit());
  }
  StringList keys;
  ASSERT_TRUE(db_->subDbKeys("t", &keys));
  EXPECT_EQ(keys.items(), (std::vector<std::string>{"d", "f", "z"}));
}

}  // namespace
}  // namespace zebtest
