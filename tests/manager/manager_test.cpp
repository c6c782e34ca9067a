// The manager's routing and its test write, on a fake database where a
// fault must be injected and on a real one where the stored stamp matters.
#include <gtest/gtest.h>
#include <mdbx.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "env/perf_scope.h"
#include "manager/fake_database.h"
#include "manager/zeb_db_manager.h"
#include "storage/kmd_db.h"
#include "support/child.h"
#include "support/internal_support.h"
#include "support/isolation.h"
#include "util/zebutil.h"

namespace zebsdk {
namespace {

using zebtest::FakeDatabase;
using zebtest::LogRecorder;

// The place where the manager's test write keeps its time stamp. The tests seed, remove and read
// the stamp here, so both names must match those the manager uses.
constexpr const char* kStampSubDb = "maintable";
constexpr const char* kStampKey = "tessarooffice/plugins/zebhubsdk/mdbx_open_timestamp";

class ManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zebtest::resetHostFakes();
    host_ = std::make_unique<zebtest::HostEnvironment>();
    host_->setManager(&manager_);
  }
  void TearDown() override {
    // The perf hooks are process-wide; without this, hooks installed by one test would still be
    // called after it.
    clearPerfFuncs();
    host_->setManager(nullptr);
  }

  // The manager takes ownership; the raw pointer is for setting faults and reading calls, and is
  // good only while the manager keeps this database.
  FakeDatabase* useFake() {
    auto fake = std::make_unique<FakeDatabase>();
    FakeDatabase* raw = fake.get();
    manager_.setDatabaseForTest(std::move(fake));
    return raw;
  }

  // A real store in dir, owned by the manager; null when it did not open.
  KMdDb* useRealDatabase(const std::string& dir) {
    auto owned = std::make_unique<KMdDb>();
    KMdDb* db = owned.get();
    // On failure the local owner destroys the store and the manager never sees it.
    if (!db->openDb(dir.c_str())) return nullptr;
    manager_.setDatabaseForTest(std::move(owned));
    return db;
  }

  std::unique_ptr<zebtest::HostEnvironment> host_;
  ZEBDbManager manager_;
};

// One row describes a routed operation for two tests: the one that varies the database type and
// the one that has no database at all.
struct RoutedOp {
  const char* scope;                               // null: not bracketed
  const char* forwardedAs;                         // the fake's record of the call; null: none
  bool hasResult;                                  // false: the operation gives nothing to check
  std::function<bool(ZEBDbManager&, DbType)> run;  // true: a success answer
};

// The arguments are static so that the lambdas can use them without capturing and they outlive
// this call. Their contents hardly matter, since the fake answers most operations without looking
// at them.
std::vector<RoutedOp> routedOps() {
  static zebtest::StringList list;
  static zebtest::Configs configs;
  static OverwriteRequest request{false, nullptr, nullptr};
  static zebtest::Buffer buffer;
  return {
      {"ZEBDbManager::read", "getValue:k", true,
       [](ZEBDbManager& m, DbType t) { return m.read("s", "k", buffer.get(), t); }},
      {"ZEBDbManager::write", "setValue:k", true,
       [](ZEBDbManager& m, DbType t) { return m.write("s", "k", "v", true, t); }},
      {"ZEBDbManager::remove", "remove", true,
       [](ZEBDbManager& m, DbType t) { return m.remove("s", "k", false, t); }},
      {"ZEBDbManager::dropSubDb", "dropSubDb", true,
       [](ZEBDbManager& m, DbType t) { return m.dropSubDb("s", t); }},
      {"ZEBDbManager::multiWrite", "multiWrite", true,
       [](ZEBDbManager& m, DbType t) { return m.multiWrite("s", &configs, true, t); }},
      {"ZEBDbManager::multiRemove", "multiRemove", true,
       [](ZEBDbManager& m, DbType t) { return m.multiRemove("s", &list, true, t); }},
      {"ZEBDbManager::multiRead", "multiRead", true,
       [](ZEBDbManager& m, DbType t) { return m.multiRead("s", &list, &configs, true, t); }},
      {"ZEBDbManager::overWrite", "overwrite", true,
       [](ZEBDbManager& m, DbType t) { return m.overWrite("s", &request, true, t); }},
      {"ZEBDbManager::subDbNames", "subDbNames", true,
       [](ZEBDbManager& m, DbType t) { return m.subDbNames(&list, t); }},
      {"ZEBDbManager::subDbKeys", "subDbKeys", true,
       [](ZEBDbManager& m, DbType t) { return m.subDbKeys("s", &list, t); }},
      {nullptr, "flushAll", false,
       [](ZEBDbManager& m, DbType t) {
         // flush gives no answer, so the row returns a fixed true and sets hasResult to false;
         // what is checked is that the call arrives as flushAll.
         m.flush(t);
         return true;
       }},
      {nullptr, nullptr, true, [](ZEBDbManager& m, DbType t) { return m.dbName(t) != nullptr; }},
      {nullptr, "createWriteTxn", false,
       [](ZEBDbManager& m, DbType t) {
         m.createWriteTxn(t);  // the fake gives null: only the forwarding shows
         return true;
       }},
  };
}

TEST_F(ManagerTest, RoutedOperationsServeOnlyDbTypeZero) {
  FakeDatabase* fake = useFake();
  // The read row needs this value: the fake's getValue answers false for an absent key, which
  // would look like a refusal.
  fake->store("k", "v");
  gPerfBegin.store(zebtest::perfBegin);
  gPerfEnd.store(zebtest::perfEnd);
  for (const RoutedOp& op : routedOps()) {
    SCOPED_TRACE(op.forwardedAs ? op.forwardedAs : "dbName");
    std::vector<std::string> bracket;
    // The read row, for example, expects "B:ZEBDbManager::read" and then "E:ZEBDbManager::read".
    // The pair is expected for refused types as well, so an early return must still close the
    // scope.
    if (op.scope) bracket = {std::string("B:") + op.scope, std::string("E:") + op.scope};
    for (DbType refused : {1, -1}) {
      zebtest::PerfRecorder::instance().clear();
      fake->clearCalls();
      const bool answer = op.run(manager_, refused);
      if (op.hasResult) {
        EXPECT_FALSE(answer);
      }
      // A refusal has to happen in the manager, before the database is called.
      EXPECT_TRUE(fake->calls().empty());
      EXPECT_EQ(zebtest::PerfRecorder::instance().trace(), bracket);
    }
    zebtest::PerfRecorder::instance().clear();
    fake->clearCalls();
    EXPECT_TRUE(op.run(manager_, 0));
    if (op.forwardedAs) {
      // Exactly one entry: the manager forwards the call once and adds no other recorded call.
      EXPECT_EQ(fake->calls(), std::vector<std::string>{op.forwardedAs});
    }
    EXPECT_EQ(zebtest::PerfRecorder::instance().trace(), bracket);
  }
}

TEST_F(ManagerTest, WithoutDatabaseEverythingIsRefused) {
  for (const RoutedOp& op : routedOps()) {
    // The rows without a result are run as well; for them the test is that a missing database does
    // no harm.
    const bool answer = op.run(manager_, 0);
    if (op.hasResult) {
      EXPECT_FALSE(answer) << (op.scope ? op.scope : "dbName");
    }
  }
  EXPECT_EQ(manager_.createWriteTxn(0), nullptr);
  EXPECT_FALSE(manager_.checkDbWritable());
  manager_.tryWriteData();  // nothing to do
  // Having no database is not a failed write, so the counter stays at 0 even after two probes.
  EXPECT_EQ(manager_.writeFailCount(), 0);
}

// A handle whose kind the test picks and whose destructor raises a flag, which shows who deleted
// it. The flag must outlive the handle.
class FakeTxn : public IWriteTxn {
 public:
  FakeTxn(int32_t kind, bool* destroyed) : kind_(kind), destroyed_(destroyed) {}
  ~FakeTxn() override { *destroyed_ = true; }
  bool begin(const char*) override { return true; }
  bool commit() override { return true; }
  bool abort() override { return true; }
  int32_t dbType() override { return kind_; }
  uint32_t status() override { return 0; }

 private:
  int32_t kind_;
  bool* destroyed_;
};

TEST_F(ManagerTest, WriteTxnHandlesOfAnotherKindAreRefused) {
  FakeDatabase* fake = useFake();
  bool destroyed = false;
  auto* foreign = new FakeTxn(1, &destroyed);
  EXPECT_FALSE(manager_.clearByWriteTxn(foreign, true));
  EXPECT_FALSE(manager_.setValueByWriteTxn(foreign, "k", "v"));
  // The manager leaves a handle of another kind alone instead of deleting it, so the test still
  // owns it and deletes it below.
  manager_.releaseWriteTxn(foreign);
  EXPECT_FALSE(destroyed);
  EXPECT_TRUE(fake->calls().empty());
  delete foreign;

  // Null handles must be turned away before their kind is asked for.
  EXPECT_FALSE(manager_.clearByWriteTxn(nullptr, false));
  EXPECT_FALSE(manager_.setValueByWriteTxn(nullptr, "k", "v"));
  manager_.releaseWriteTxn(nullptr);

  // Deleting the foreign handle raised the flag; without this reset the check after the release
  // below would pass whatever the manager did.
  destroyed = false;
  auto* own = new FakeTxn(0, &destroyed);
  EXPECT_TRUE(manager_.clearByWriteTxn(own, false));
  EXPECT_TRUE(manager_.setValueByWriteTxn(own, "k", "v"));
  // The manager passes the handle on and the fake deletes it, so there is no delete here.
  manager_.releaseWriteTxn(own);
  EXPECT_TRUE(destroyed);
  EXPECT_EQ(fake->calls(),
            (std::vector<std::string>{"clearByWriteTxn", "setValueByWriteTxn", "releaseWriteTxn"}));
}

// --- The test write -----------------------------------------------------------

std::string readStamp(KDataBase* db) {
  // An absent key gives "<missing>", while an empty stored value gives "". The table below has a
  // row for each.
  zebtest::Buffer buffer;
  if (!db->getValue(kStampSubDb, kStampKey, buffer.get())) return "<missing>";
  return buffer.str();
}

TEST_F(ManagerTest, TestWriteHonoursAFreshStampOnly) {
  KMdDb* db = useRealDatabase(zebtest::makeTempDir("db"));
  ASSERT_NE(db, nullptr);

  // One clock reading serves the whole table. The 30-second stamps leave about 30 seconds for the
  // rows to run before they would age out, and the stamp of now - 60000 is at least a minute old
  // whenever it is checked.
  const int64_t now = zebutil::getCurrentTimeMs();
  struct Case {
    const char* name;
    std::string stored;  // "<missing>" removes the key
    bool kept;
  } cases[] = {
      {"30 s old", std::to_string(now - 30000), true},
      {"white space, sign, trailing text", " \t+" + std::to_string(now - 30000) + "ms", true},
      {"exactly a minute old", std::to_string(now - 60000), false},
      {"older", "-5", false},
      {"in the future", std::to_string(now + 60000), false},
      {"no digits", "abc", false},
      {"sign only", "-", false},
      {"beyond 64 bits", "99999999999999999999999", false},
      {"empty", "", false},
      {"missing", "<missing>", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.stored == "<missing>") {
      // This row comes last, when the earlier rows have left a stamp to remove.
      ASSERT_TRUE(db->remove(kStampSubDb, kStampKey, true));
    } else {
      ASSERT_TRUE(db->setValue(kStampSubDb, kStampKey, c.stored.c_str(), true));
    }
    // Cleared for each row, so that the true expected below comes from this probe and not from the
    // row before.
    db->setWriteOk(false);
    // The clock is read on both sides of the probe, so a newly written stamp must lie between the
    // two values.
    const int64_t before = zebutil::getCurrentTimeMs();
    manager_.tryWriteData();
    const int64_t after = zebutil::getCurrentTimeMs();
    const std::string stamp = readStamp(db);
    if (c.kept) {
      EXPECT_EQ(stamp, c.stored);
    } else {
      ASSERT_NE(stamp, c.stored);
      // Checked with ASSERT before the conversion, because stoll throws on text such as
      // "<missing>".
      ASSERT_EQ(stamp.find_first_not_of("0123456789"), std::string::npos) << stamp;
      const int64_t written = std::stoll(stamp);
      EXPECT_GE(written, before);
      EXPECT_LE(written, after);
    }
    EXPECT_TRUE(db->isWriteOk());
    EXPECT_TRUE(db->isValid());
  }
  // A stale or unreadable stamp only leads to a new write; it does not count as a failed one.
  EXPECT_EQ(manager_.writeFailCount(), 0);
  EXPECT_TRUE(manager_.checkDbWritable());
}

TEST_F(ManagerTest, FailedTestWritesAreCountedAndLogged) {
  FakeDatabase* fake = useFake();
  fake->writeMode = FakeDatabase::WriteMode::Fail;
  // A real engine code, so the test can follow the same number from the fake's answer into the log
  // line and the returned StepResult.
  fake->failCode = MDBX_CORRUPTED;
  manager_.tryWriteData();
  EXPECT_EQ(manager_.writeFailCount(), 1);
  EXPECT_EQ(LogRecorder::instance().count("ZEBDbManager::tryWriteData", "tryWriteDb fail! try times = 1."),
            1u);
  // The write's own answer goes with it, to the log and to whoever asked.
  EXPECT_TRUE(LogRecorder::instance().contains(
      "ZEBDbManager::tryWriteData", "the test write: failed (code " + std::to_string(MDBX_CORRUPTED) + ")"));
  EXPECT_FALSE(fake->isWriteOk());
  // Asking runs the test write again, which takes the failure count from 1 to 2.
  const zebsdk::StepResult probed = manager_.checkDbWritable();
  EXPECT_FALSE(probed);
  EXPECT_EQ(probed.code(), MDBX_CORRUPTED);
  EXPECT_EQ(manager_.writeFailCount(), 2);
  EXPECT_EQ(LogRecorder::instance().count("ZEBDbManager::tryWriteData", "tryWriteDb fail! try times = 2."),
            1u);

  // A stamp another process wrote a moment ago spares the write.
  fake->store(kStampKey, std::to_string(zebutil::getCurrentTimeMs() - 1000));
  // The fake still fails every write, so this success can only come from the stamp, which is about
  // one second old and inside the minute. The count therefore stays at 2.
  EXPECT_TRUE(manager_.checkDbWritable());
  EXPECT_EQ(manager_.writeFailCount(), 2);
}

TEST_F(ManagerTest, ABusyWriterIsNotABrokenDatabase) {
  FakeDatabase* fake = useFake();
  // Busy for a few attempts, then free: the stamp gets written.
  fake->busyWrites = 3;
  // Three attempts take busyWrites from 3 to 0 and are answered busy; the fourth stores the stamp.
  // The probe must therefore try at least four times.
  manager_.tryWriteData();
  EXPECT_TRUE(fake->isWriteOk());
  EXPECT_FALSE(fake->stored(kStampKey).empty());

  // Busy throughout: a bounded wait, then writable without counting.
  fake->store(kStampKey, "");
  // The stamp was emptied just above because the one written a moment ago is still fresh and would
  // spare the write, leaving no attempts to count.
  fake->writeMode = FakeDatabase::WriteMode::Busy;
  fake->clearCalls();
  manager_.tryWriteData();
  EXPECT_TRUE(fake->isWriteOk());
  size_t attempts = 0;
  // Each matching call adds 1. More than one shows that the probe retried, and the call returning
  // at all shows that it gave up waiting.
  for (const std::string& call : fake->calls()) attempts += call == std::string("setValue:") + kStampKey;
  EXPECT_GT(attempts, 1u);
  EXPECT_EQ(manager_.writeFailCount(), 0);
  EXPECT_FALSE(LogRecorder::instance().contains("", "tryWriteDb fail!"));
}

TEST_F(ManagerTest, AFailureAfterABusyWriterIsAFailure) {
  // The busy answer of the first try must not colour the failure that
  // follows it.
  auto db = std::make_unique<FakeDatabase>();
  // The fake uses up busyWrites first: attempt one answers busy and takes the counter to 0,
  // attempt two answers failed. failCode keeps its default 0, so the failure must be known by its
  // kind, not by its code.
  db->busyWrites = 1;
  db->writeMode = FakeDatabase::WriteMode::Fail;
  manager_.setDatabaseForTest(std::move(db));
  manager_.tryWriteData();
  EXPECT_EQ(manager_.writeFailCount(), 1);
  // Asked through the manager, since the local pointer was emptied by the move.
  EXPECT_FALSE(manager_.database()->isWriteOk());
}

// Holds an engine write transaction on the database folder given until the
// parent says so.
ZEBTEST_CHILD(holdWriter) {
  zebtest::HostEnvironment host;
  KMdDb db;
  if (!db.openDb(args.at(0).c_str())) return 2;
  IWriteTxn* txn = db.createWriteTxn();
  // Different exit codes tell a store that did not open (2) from a transaction that did not begin
  // (3). In both cases the parent gets no "ready".
  if (!txn || !txn->begin(kStampSubDb)) return 3;
  // Sent only once the transaction has begun, so the parent's test write is sure to meet a held
  // writer.
  zebtest::tellParent("ready");
  zebtest::hearParent();
  // Aborted rather than committed, so the child leaves nothing in the database that the parent
  // could take for a stamp.
  txn->abort();
  db.releaseWriteTxn(txn);
  return 0;
}

TEST_F(ManagerTest, AWriterInAnotherProcessDoesNotCountAsAFailure) {
  const std::string dir = zebtest::makeTempDir("db");
  // The engine allows one write transaction at a time across processes, so parent and child must
  // open the same folder to get in each other's way.
  KMdDb* db = useRealDatabase(dir);
  ASSERT_NE(db, nullptr);

  auto child = zebtest::ChildProcess::start("holdWriter", {dir});
  ASSERT_EQ(child.readLine(), "ready");
  manager_.tryWriteData();
  EXPECT_EQ(manager_.writeFailCount(), 0);
  EXPECT_TRUE(db->isValid());
  EXPECT_FALSE(LogRecorder::instance().contains("", "tryWriteDb fail!")) << LogRecorder::instance().dump();
  // No write got through, yet the database counts as usable. The read itself works because a
  // writer in this engine does not block readers.
  EXPECT_EQ(readStamp(db), "<missing>");

  child.writeLine("go");
  // Waiting for the child's exit makes sure that the writer lock is free, so the next test write
  // succeeds for a known reason and not by a lucky retry.
  EXPECT_EQ(child.wait(), 0);
  manager_.tryWriteData();
  EXPECT_NE(readStamp(db), "<missing>");
  EXPECT_EQ(manager_.writeFailCount(), 0);
}

}  // namespace
}  // namespace zebsdk
