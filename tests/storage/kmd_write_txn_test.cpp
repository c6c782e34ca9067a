/*
 * Exercises the write handles that a KMdDb gives out. A handle is created, begun on a named
 * sub-database, passed back to the database for each write, ended by commit or abort, and finally
 * released. The tests cover each way of ending, the status codes of failed begins, and handles
 * that outlive the database or environment they came from. Stored results are read back through
 * the database after the handle has ended.
 */
#include <thread>

#include "storage/kmd_write_txn.h"
#include "storage_test_util.h"

namespace zebtest {
namespace {

using zebsdk::KMDdbWriteTxn;

class KMdWriteTxnTest : public StorageTest {
 protected:
  KMdWriteTxnTest() { open(); }
  // A handle that is released when it goes.
  struct Handle {
    zebsdk::KMdDb* db;
    IWriteTxn* txn;
    explicit Handle(zebsdk::KMdDb* d) : db(d), txn(d->createWriteTxn()) {}
    // Releasing needs the database object, so the KMdDb must outlive the Handle. A transaction
    // that is still open is committed by the release.
    ~Handle() { db->releaseWriteTxn(txn); }
    // Calls on the handle itself go through the arrow, while the database functions take the raw
    // txn pointer.
    IWriteTxn* operator->() { return txn; }
  };
  void putTwo(IWriteTxn* txn) {
    ASSERT_TRUE(db_->setValueByWriteTxn(txn, "a", "1"));
    ASSERT_TRUE(db_->setValueByWriteTxn(txn, "b", "2"));
  }
};

TEST_F(KMdWriteTxnTest, EndingAHandle) {
  struct Case {
    const char* what;
    int end;  // 0 commit, 1 abort, 2 release only
    bool stored;
  };
  const Case cases[] = {{"commit", 0, true}, {"abort", 1, false}, {"release", 2, true}};
  for (const Case& c : cases) {
    // Each case gets its own sub-database, such as "t-commit", so a value left by one case cannot
    // satisfy the next.
    const std::string name = std::string("t-") + c.what;
    {
      // The inner scope ends the handle before the reads below, which is what makes the "release"
      // case store its values.
      Handle h(db_.get());
      EXPECT_EQ(h->status(), 0u);
      EXPECT_EQ(h->dbType(), 0);
      ASSERT_TRUE(h->begin(name.c_str()));
      putTwo(h.txn);
      if (c.end == 0) {
        EXPECT_TRUE(h->commit());
      }
      if (c.end == 1) {
        EXPECT_TRUE(h->abort());
      }
    }
    EXPECT_EQ(get(name.c_str(), "a").has_value(), c.stored) << c.what;
    // Both keys are checked, since the two writes must be stored together or not at all.
    EXPECT_EQ(get(name.c_str(), "b").has_value(), c.stored) << c.what;
    EXPECT_TRUE(env()->noWriteTxn()) << c.what;
  }
}

TEST_F(KMdWriteTxnTest, AFinishedHandleServesNoMoreWrites) {
  Handle h(db_.get());
  ASSERT_TRUE(h->begin("t"));
  ASSERT_TRUE(h->commit());
  // Beginning again reports success and status 0 but opens no new transaction, as the refused
  // writes below show. Callers cannot use begin to revive a handle.
  EXPECT_TRUE(h->begin("t"));
  EXPECT_EQ(h->status(), 0u);
  EXPECT_FALSE(db_->setValueByWriteTxn(h.txn, "k", "v"));
  EXPECT_FALSE(db_->clearByWriteTxn(h.txn, false));
  EXPECT_FALSE(h->commit());
}

TEST_F(KMdWriteTxnTest, StatusCodesOfFailedBegins) {
  Handle unbegun(db_.get());
  EXPECT_FALSE(db_->setValueByWriteTxn(unbegun.txn, "k", "v"));
  EXPECT_FALSE(db_->clearByWriteTxn(unbegun.txn, true));
  EXPECT_FALSE(unbegun->commit());
  EXPECT_FALSE(unbegun->abort());
  EXPECT_FALSE(unbegun->begin(nullptr));
  EXPECT_EQ(unbegun->status(), KMDdbWriteTxn::kNullName);
  EXPECT_FALSE(db_->setValueByWriteTxn(nullptr, "k", "v"));
  EXPECT_FALSE(db_->clearByWriteTxn(nullptr, true));
  // Releasing null is a no-op.
  db_->releaseWriteTxn(nullptr);

  Handle holder(db_.get());
  ASSERT_TRUE(holder->begin("t"));
  // The rival begins on another thread, which shows that the writer limit is not just per thread.
  std::thread([this] {
    Handle other(db_.get());
    EXPECT_FALSE(other->begin("t"));
    EXPECT_EQ(other->status(), KMDdbWriteTxn::kOpenFailed);
    // The status says no more than that the open failed. The concrete class also keeps the result,
    // which tells a busy writer from an engine failure.
    EXPECT_EQ(static_cast<KMDdbWriteTxn*>(other.txn)->lastResult().kind(), zebsdk::WriteResult::Kind::Busy);
  }).join();
  EXPECT_TRUE(logs().contains("KMdReadWriteTxn::openTxn", "Duplicate transaction"));
  EXPECT_TRUE(holder->abort());

  // Declared before its handle so that it is destroyed after it, because the handle's destructor
  // releases through it. A database that was never opened still gives out handles; the begin is
  // what fails.
  zebsdk::KMdDb closed;
  Handle noDb(&closed);
  EXPECT_FALSE(noDb->begin("t"));
  EXPECT_EQ(noDb->status(), KMDdbWriteTxn::kNoDatabase);
}

TEST_F(KMdWriteTxnTest, ClearEmptiesOrDeletesTheSubDatabase) {
  ASSERT_TRUE(put("emptied", "k", "v"));
  ASSERT_TRUE(put("deleted", "k", "v"));
  for (bool deleteSubDb : {false, true}) {
    Handle h(db_.get());
    ASSERT_TRUE(h->begin(deleteSubDb ? "deleted" : "emptied"));
    EXPECT_TRUE(db_->clearByWriteTxn(h.txn, deleteSubDb));
    EXPECT_TRUE(h->commit());
  }
  StringList names;
  ASSERT_TRUE(db_->subDbNames(&names));
  // Emptying keeps the sub-database's name in the list; deleting removes it.
  EXPECT_EQ(names.items(), (std::vector<std::string>{"emptied"}));
  StringList keys;
  ASSERT_TRUE(db_->subDbKeys("emptied", &keys));
  EXPECT_TRUE(keys.items().empty());
}

TEST_F(KMdWriteTxnTest, HandleOutlivingItsDatabaseFailsCleanly) {
  // Begun, then the database is reopened under it: the handle's
  // transaction died with the old environment.
  IWriteTxn* begun = db_->createWriteTxn();
  ASSERT_TRUE(begun->begin("t"));
  ASSERT_TRUE(db_->setValueByWriteTxn(begun, "k", "v"));
  IWriteTxn* fresh = db_->createWriteTxn();
  // With false as last argument the value is queued instead of written at once, so the close has
  // something to flush.
  ASSERT_TRUE(db_->setValue("q", "queued", "1", false));
  // The close ends the open transaction of this thread's handle as a
  // release would (commit), then still gets the writer for its flush.
  db_->closeDb();
  EXPECT_FALSE(logs().contains("KMdDb::closeDb", "were not written"));
  ASSERT_TRUE(db_->reopenDb());
  EXPECT_EQ(get("t", "k"), "v");
  EXPECT_EQ(get("q", "queued"), "1");
  // The database is open again, yet the old handle stays dead: it belongs to the environment it
  // was created on.
  EXPECT_FALSE(db_->setValueByWriteTxn(begun, "k", "w"));
  EXPECT_FALSE(db_->clearByWriteTxn(begun, true));
  EXPECT_FALSE(begun->commit());
  EXPECT_FALSE(begun->abort());
  EXPECT_FALSE(begun->begin("t"));
  EXPECT_EQ(begun->status(), KMDdbWriteTxn::kNoDatabase);
  // A handle that had not begun before the close is cut off in the same way.
  EXPECT_FALSE(fresh->begin("t"));
  db_->releaseWriteTxn(begun);
  db_->releaseWriteTxn(fresh);
  // The reopened database takes writers again.
  EXPECT_TRUE(put("t", "k2", "v"));

  // A handle kept after the database object is gone.
  IWriteTxn* orphan = db_->createWriteTxn();
  db_.reset();
  EXPECT_FALSE(orphan->begin("t"));
  EXPECT_FALSE(orphan->commit());
  // No database object is left to release through, so the handle is deleted directly.
  delete orphan;
}

}  // namespace
}  // namespace zebtest
