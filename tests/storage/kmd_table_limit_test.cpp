// The limit on a store's sub-databases holds for all processes together,
// and a store that already holds more tables than the limit (written before
// it held) still serves, scans and backs up.
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "storage/kmd_backup_copy.h"
#include "storage/kmd_damage.h"
#include "storage/table_limits.h"
#include "storage_test_util.h"
#include "support/child.h"
#include "support/planted_tables.h"

namespace zebtest {
namespace {

using zebsdk::kMaxTables;
using zebsdk::WriteResult;

// The tables the catalogue of the store lists.
uint64_t tablesIn(zebsdk::KMdEnv* env) {
  uint64_t entries = UINT64_MAX;
  MDBX_txn* txn = nullptr;
  MDBX_stat stat;
  MDBX_dbi main = 0;
  if (mdbx_txn_begin(env->handle(), nullptr, MDBX_TXN_RDONLY, &txn) == MDBX_SUCCESS &&
      mdbx_dbi_open(txn, nullptr, MDBX_DB_ACCEDE, &main) == MDBX_SUCCESS &&
      mdbx_dbi_stat(txn, main, &stat, sizeof(stat)) == MDBX_SUCCESS) {
    entries = stat.ms_entries;
  }
  if (txn != nullptr) mdbx_txn_abort(txn);
  return entries;
}

// Opens the store in args[0], says "ready", and on the parent's word makes
// args[2] sub-databases named args[1] + number, one pair each; reports
// "made <n> refused <m> other <k>" (other: failures not for the limit).
ZEBTEST_CHILD(makeTables) {
  HostEnvironment host;
  zebsdk::KMdDb db;
  if (!db.openDb(args.at(0).c_str())) return 1;
  db.setWriteOk(true);
  tellParent("ready");
  hearParent();
  const int count = std::stoi(args.at(2));
  int made = 0, refused = 0, other = 0;
  for (int i = 0; i < count; ++i) {
    const std::string name = args.at(1) + std::to_string(i);
    WriteResult result = db.setValueNow(name.c_str(), "k", "v");
    // Another process's write: try again, as a host would.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (result.kind() == WriteResult::Kind::Busy && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      result = db.setValueNow(name.c_str(), "k", "v");
    }
    if (result.isOk()) {
      ++made;
    } else if (result.code() == MDBX_DBS_FULL) {
      ++refused;
    } else {
      ++other;
      std::fprintf(stderr, "%s: code %d\n", name.c_str(), result.code());
    }
  }
  tellParent("made " + std::to_string(made) + " refused " + std::to_string(refused) + " other " +
             std::to_string(other));
  hearParent();
  return 0;
}

class KMdTableLimitTest : public StorageTest {
 protected:
  // The host's own sub-database, with kHostKeys acknowledged keys.
  static constexpr int kHostKeys = 100;
  void writeHostKeys() {
    for (int i = 0; i < kHostKeys; ++i) {
      const std::string key = "key" + std::to_string(i);
      ASSERT_TRUE(put("host", key.c_str(), key.c_str()));
    }
  }
  void expectHostKeys() {
    int missing = 0;
    for (int i = 0; i < kHostKeys; ++i) {
      const std::string key = "key" + std::to_string(i);
      if (get("host", key.c_str()) != key) ++missing;
    }
    EXPECT_EQ(missing, 0) << logs().dump();
  }
  // A backup that writes and reads back.
  void expectBackup() {
    const std::string target = makeTempDir("bak") + "/copy.dat";
    EXPECT_TRUE(db_->backupDb(target.c_str())) << logs().dump();
    uint64_t pairs = 0;
    std::string why;
    EXPECT_TRUE(zebsdk::verifyDataFile(target.c_str(), &pairs, &why)) << why;
  }
  void expectWholeScan() {
    const zebsdk::DamageScan scan = zebsdk::scanForDamage(env());
    EXPECT_EQ(scan.rc, 0) << scan.table;
    EXPECT_TRUE(scan.complete) << logs().dump();
  }
};

TEST_F(KMdTableLimitTest, TheTableBeyondTheLimitIsRefusedWhileEveryExistingOneServes) {
  open();
  db_->setWriteOk(true);
  for (int i = 0; i < kMaxTables; ++i) {
    const std::string name = "t" + std::to_string(i);
    ASSERT_TRUE(put(name.c_str(), "k", "v")) << i;
  }
  const WriteResult beyond = db_->setValueNow("one-more", "k", "v");
  EXPECT_FALSE(beyond.isOk());
  EXPECT_EQ(beyond.code(), MDBX_DBS_FULL);
  EXPECT_TRUE(logs().contains("KMdTable::createTable", "at most 256")) << logs().dump();
  Configs pairs{{"a", "1"}};
  EXPECT_FALSE(db_->multiWrite("one-more", &pairs, true));
  IWriteTxn* handle = db_->createWriteTxn();
  EXPECT_FALSE(handle->begin("one-more"));
  db_->releaseWriteTxn(handle);
  EXPECT_EQ(get("one-more", "k"), std::nullopt);
  // Every existing table still takes writes; a dropped one makes room.
  EXPECT_TRUE(put("t0", "k", "again"));
  EXPECT_EQ(get("t255", "k"), "v");
  ASSERT_TRUE(db_->dropSubDb("t7"));
  EXPECT_TRUE(put("one-more", "k", "v")) << logs().dump();
  EXPECT_FALSE(put("two-more", "k", "v"));
  EXPECT_EQ(tablesIn(env()), static_cast<uint64_t>(kMaxTables));
}

TEST_F(KMdTableLimitTest, TwoProcessesMakingTablesTogetherStayWithinTheLimit) {
  open();
  db_->setWriteOk(true);
  writeHostKeys();
  constexpr int kEach = 200;
  std::vector<ChildProcess> children;
  for (const char* prefix : {"a", "b"}) {
    children.push_back(ChildProcess::start("makeTables", {dir_, prefix, std::to_string(kEach)}));
  }
  for (auto& child : children) ASSERT_EQ(child.readLine(), "ready");
  for (auto& child : children) child.writeLine("go");
  int made = 0, refused = 0;
  for (auto& child : children) {
    const std::string line = child.readLine(std::chrono::seconds(120));
    int m = 0, r = 0, o = 0;
    ASSERT_EQ(std::sscanf(line.c_str(), "made %d refused %d other %d", &m, &r, &o), 3) << line;
    EXPECT_EQ(o, 0) << line;
    made += m;
    refused += r;
  }
  for (auto& child : children) {
    child.writeLine("exit");
    EXPECT_EQ(child.wait(), 0);
  }
  // The host's table counts too; whatever was not made was refused.
  EXPECT_EQ(made, kMaxTables - 1);
  EXPECT_EQ(refused, 2 * kEach - made);
  EXPECT_EQ(tablesIn(env()), static_cast<uint64_t>(kMaxTables));
  expectHostKeys();
  EXPECT_TRUE(put("host", "extra", "after"));
  expectBackup();
  expectWholeScan();
  // A fresh process serves the store as well.
  open();
  expectHostKeys();
}

// A store whose catalogue holds more tables than the limit, made with the
// engine alone (as two processes of an earlier version could).
TEST_F(KMdTableLimitTest, AStoreHoldingMoreTablesThanTheLimitStillServesAndBacksUp) {
  ASSERT_NO_FATAL_FAILURE(zebtest::plantTables(dir_, kMaxTables + 150, 64 << 20));
  open();
  db_->setWriteOk(true);
  // The scan and a backup open every table, beside the host's own reads.
  expectWholeScan();
  EXPECT_EQ(get("p0", "k"), "v");
  EXPECT_EQ(get("p399", "k"), "v");
  EXPECT_TRUE(put("p5", "k", "w"));
  EXPECT_EQ(get("p5", "k"), "w");
  EXPECT_EQ(db_->setValueNow("new", "k", "v").code(), MDBX_DBS_FULL);
  expectBackup();
  EXPECT_EQ(get("p100", "k"), "v") << logs().dump();
  StringList names;
  EXPECT_TRUE(db_->subDbNames(&names));
  EXPECT_EQ(names.size(), static_cast<size_t>(kMaxTables + 150));
}

}  // namespace
}  // namespace zebtest
