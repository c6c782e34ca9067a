// The read cache: every read answers what a fresh read transaction would,
// whoever wrote last (this process, another one, a drop, a reopen); what the
// cache must not keep (missing keys and tables) still reaches the engine.
#include <atomic>
#include <map>
#include <random>
#include <thread>
#include <vector>

#include "storage/kmd_cursor.h"
#include "storage/kmd_read_cache.h"
#include "storage/kmd_write_txn.h"
#include "storage_test_util.h"
#include "support/child.h"

namespace zebtest {
namespace {

using zebsdk::KMdReadCache;

// Another process on the environment in args[0]: one command a line,
// "set TABLE KEY VALUE", "del TABLE KEY" or "drop TABLE", each committed at
// once and answered "ok" (or "err").
MDBX_env* openEnv(const std::string& dir) {
  MDBX_env* env = nullptr;
  if (mdbx_env_create(&env) != MDBX_SUCCESS) return nullptr;
  mdbx_env_set_option(env, MDBX_opt_max_db, 256);
  if (mdbx_env_open(env, dir.c_str(), MDBX_ACCEDE | MDBX_WRITEMAP, 0640) != MDBX_SUCCESS) {
    mdbx_env_close(env);
    return nullptr;
  }
  return env;
}

// One command of the writer below, committed at once.
int runCommand(MDBX_env* env, const std::vector<std::string>& word) {
  MDBX_txn* txn = nullptr;
  MDBX_dbi dbi = 0;
  int rc = mdbx_txn_begin(env, nullptr, MDBX_TXN_READWRITE, &txn);
  if (rc != MDBX_SUCCESS) return rc;
  rc = mdbx_dbi_open(txn, word.at(1).c_str(), MDBX_CREATE, &dbi);
  MDBX_val k{const_cast<char*>(word.size() > 2 ? word[2].data() : ""), word.size() > 2 ? word[2].size() : 0};
  if (rc == MDBX_SUCCESS && word[0] == "set") {
    MDBX_val v{const_cast<char*>(word.at(3).data()), word[3].size()};
    rc = mdbx_put(txn, dbi, &k, &v, MDBX_UPSERT);
  } else if (rc == MDBX_SUCCESS && word[0] == "del") {
    rc = mdbx_del(txn, dbi, &k, nullptr);
    if (rc == MDBX_NOTFOUND) rc = MDBX_SUCCESS;
  } else if (rc == MDBX_SUCCESS && word[0] == "drop") {
    rc = mdbx_drop(txn, dbi, true);
  }
  if (rc != MDBX_SUCCESS) {
    mdbx_txn_abort(txn);
    return rc;
  }
  return mdbx_txn_commit(txn);
}

// Another process on the environment in args[0]: one command a line,
// "set TABLE KEY VALUE", "del TABLE KEY" or "drop TABLE", each committed at
// once and answered "ok" (or "err CODE").
ZEBTEST_CHILD(cacheWriter) {
  MDBX_env* env = openEnv(args.at(0));
  if (env == nullptr) return 2;
  tellParent("ready");
  for (std::string line = hearParent(); !line.empty(); line = hearParent()) {
    std::vector<std::string> word;
    for (size_t at = 0; at <= line.size();) {
      const size_t end = std::min(line.find(' ', at), line.size());
      word.push_back(line.substr(at, end - at));
      at = end + 1;
    }
    int rc = runCommand(env, word);
    if (rc == MDBX_BAD_DBI) {
      // A table this process had open was dropped and made again by the
      // other process: the engine wants the environment opened anew.
      mdbx_env_close(env);
      env = openEnv(args.at(0));
      if (env == nullptr) return 3;
      rc = runCommand(env, word);
    }
    tellParent(rc == MDBX_SUCCESS ? "ok" : "err " + std::to_string(rc));
  }
  mdbx_env_close(env);
  return 0;
}

// What a read transaction begun now finds (the engine's answer, no cache).
std::optional<std::string> freshRead(zebsdk::KMdEnv* env, const char* table, const char* key) {
  auto txn = env->createReadOnlyTxn();
  zebsdk::KMdOutVal value;
  if (!txn->openTable(table, 0) || !txn->value(zebsdk::KMdVal(key), value)) return std::nullopt;
  return value.toString();
}

// The keys a walk begun now lists (no cache).
std::vector<std::string> freshKeys(zebsdk::KMdEnv* env, const char* table) {
  auto txn = env->createReadOnlyTxn();
  std::vector<std::string> keys;
  if (!txn->openTable(table, 0)) return {"(failed)"};
  auto cursor = txn->createCursor();
  zebsdk::KMdVal key, data;
  for (uint32_t rc = cursor->first(key, data); rc == 0; rc = cursor->next(key, data))
    keys.push_back(key.toString());
  return keys;
}

// What subDbKeys lists.
std::vector<std::string> listedKeys(zebsdk::KMdDb& db, const char* table) {
  StringList list;
  if (!db.subDbKeys(table, &list)) return {"(failed)"};
  return list.items();
}

class KMdReadCacheTest : public StorageTest {
 protected:
  KMdReadCacheTest() {
    KMdReadCache::countHits(true);
    open();
  }
  ~KMdReadCacheTest() override { KMdReadCache::countHits(false); }

  KMdReadCache& cache() { return *env()->readCache(); }

  std::optional<std::string> fresh(const char* table, const char* key) {
    return freshRead(env(), table, key);
  }
  void answersAsAFreshRead(bool crowded);
};

// Random steps of this process and another one, each read checked against
// a fresh read transaction. Crowded: the cache's shards have all been full
// (as where the keys read do not fit), so they keep keys only at their
// second read; this process's own commits would start them afresh, so its
// writes go through the other process then, and a step that empties the
// cache here crowds it again.
void KMdReadCacheTest::answersAsAFreshRead(bool crowded) {
  ASSERT_NE(env()->readCache(), nullptr);
  ChildProcess other = ChildProcess::start("cacheWriter", {dir_});
  ASSERT_EQ(other.readLine(), "ready");
  auto ask = [&other](const std::string& command) {
    other.writeLine(command);
    return other.readLine();
  };
  const char* tables[] = {"a", "b"};
  std::mt19937 rng(20261224);
  auto pick = [&rng](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  auto crowd = [&] {
    if (!crowded) return;
    const std::string value(64, 'c');
    for (int i = 0; i < 400000; ++i) {
      const std::string key = "crowd" + std::to_string(i);
      cache().store(KMdReadCache::address("crowd", key.c_str()), env()->recentTxnid(), value.data(),
                    value.size());
    }
  };
  crowd();
  int reads = 0;
  for (int step = 0; step < 3000; ++step) {
    const std::string table = tables[pick(2)];
    const std::string key = "k" + std::to_string(pick(12));
    const std::string value = "v" + std::to_string(step);
    int what = pick(100);
    if (crowded && what >= 60 && what < 80) what = 80 + what % 16;  // the other process's writes
    if (what < 60) {
      const auto got = get(table.c_str(), key.c_str());
      const auto expected = fresh(table.c_str(), key.c_str());
      ASSERT_EQ(got, expected) << "step " << step << " " << table << "/" << key;
      ++reads;
      if (what < 6) {
        ASSERT_EQ(listedKeys(*db_, table.c_str()), freshKeys(env(), table.c_str())) << "step " << step;
      } else if (what < 12) {
        // A batch read answers every key from one snapshot, cached or not.
        StringList keys{key, "k" + std::to_string(pick(12)), "k" + std::to_string(pick(12))};
        Configs batch;
        std::map<std::string, std::string> inSnapshot;
        for (const std::string& k : keys.items()) {
          if (auto v = freshRead(env(), table.c_str(), k.c_str())) inSnapshot[k] = *v;
        }
        db_->multiRead(table.c_str(), &keys, &batch, false);
        ASSERT_EQ(batch.asMap(), inSnapshot) << "step " << step;
      }
    } else if (what < 70) {
      ASSERT_TRUE(put(table.c_str(), key.c_str(), value.c_str())) << "step " << step << logs().dump();
    } else if (what < 74) {
      ASSERT_TRUE(db_->setValue(table.c_str(), key.c_str(), value.c_str(), false));
    } else if (what < 77) {
      db_->flushAll();
    } else if (what < 80) {
      ASSERT_TRUE(db_->remove(table.c_str(), key.c_str(), true));
    } else if (what < 92) {
      ASSERT_EQ(ask("set " + table + " " + key + " " + value + "x"), "ok");
    } else if (what < 96) {
      ASSERT_EQ(ask("del " + table + " " + key), "ok");
    } else if (what < 97) {
      ASSERT_TRUE(db_->dropSubDb(table.c_str()));
      crowd();
    } else if (what < 98) {
      ASSERT_EQ(ask("drop " + table), "ok");
    } else {
      ASSERT_TRUE(db_->reopenDb());
      crowd();
    }
  }
  other.closeStdin();
  EXPECT_EQ(other.wait(), 0);
  EXPECT_GT(reads, 1000);
}

TEST_F(KMdReadCacheTest, EveryReadAnswersAsAFreshReadTransactionWhoeverWrote) {
  answersAsAFreshRead(false);
}

TEST_F(KMdReadCacheTest, EveryReadAnswersAsAFreshReadTransactionWhereTheKeysDoNotFit) {
  answersAsAFreshRead(true);
}

TEST_F(KMdReadCacheTest, RepeatedReadsAreServedWithoutTheEngineUntilACommit) {
  ASSERT_TRUE(put("t", "k", "one"));
  EXPECT_EQ(get("t", "k"), "one");
  const uint64_t before = cache().hits();
  EXPECT_EQ(get("t", "k"), "one");
  EXPECT_EQ(get("t", "k"), "one");
  EXPECT_EQ(cache().hits(), before + 2);

  // A buffered write stays invisible until its flush commits it.
  ASSERT_TRUE(db_->setValue("t", "k", "two", false));
  EXPECT_EQ(get("t", "k"), "one");
  db_->flushAll();
  EXPECT_EQ(get("t", "k"), "two");
  // The commit emptied the cache: the read after it went to the engine.
  EXPECT_EQ(cache().hits(), before + 3);
}

TEST_F(KMdReadCacheTest, AListingIsServedUntilAnyProcessCommits) {
  ChildProcess other = ChildProcess::start("cacheWriter", {dir_});
  ASSERT_EQ(other.readLine(), "ready");
  ASSERT_TRUE(put("t", "b", "1"));
  ASSERT_TRUE(put("t", "a", "1"));
  EXPECT_EQ(listedKeys(*db_, "t"), (std::vector<std::string>{"a", "b"}));
  const size_t kept = cache().bytes();
  EXPECT_EQ(cache().listings().bytes(), 4u);  // "a" and "b", terminated
  EXPECT_EQ(listedKeys(*db_, "t"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(cache().bytes(), kept);

  other.writeLine("set t c 1");
  ASSERT_EQ(other.readLine(), "ok");
  EXPECT_EQ(listedKeys(*db_, "t"), (std::vector<std::string>{"a", "b", "c"}));
  ASSERT_TRUE(db_->remove("t", "a", true));
  EXPECT_EQ(cache().listings().bytes(), 0u);  // emptied by the commit
  EXPECT_EQ(listedKeys(*db_, "t"), (std::vector<std::string>{"b", "c"}));
  // A missing table is never kept: each listing reaches the engine.
  logs().clear();
  EXPECT_EQ(listedKeys(*db_, "never"), std::vector<std::string>{"(failed)"});
  EXPECT_EQ(listedKeys(*db_, "never"), std::vector<std::string>{"(failed)"});
  EXPECT_EQ(logs().count("KMdTable::createTable", "Unable to open named database: rc="), 2u) << logs().dump();
  other.closeStdin();
  EXPECT_EQ(other.wait(), 0);
}

TEST_F(KMdReadCacheTest, MissingKeysAndTablesAreNeverKept) {
  ASSERT_TRUE(put("t", "k", "one"));
  logs().clear();
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(get("t", "missing"), std::nullopt);
    EXPECT_EQ(get("never", "k"), std::nullopt);
  }
  EXPECT_EQ(logs().count("KMdTxn::value", "getting data: rc="), 2u) << logs().dump();
  EXPECT_EQ(logs().count("KMdTable::createTable", "Unable to open named database: rc="), 2u) << logs().dump();
  EXPECT_NE(zebsdk::lastError().tag, nullptr);
  EXPECT_EQ(cache().hits(), 0u);
}

TEST_F(KMdReadCacheTest, AThreadInsideItsOwnTransactionTakesTheEnginesRoad) {
  ASSERT_TRUE(put("t", "k", "one"));
  EXPECT_EQ(get("t", "k"), "one");  // now cached
  IWriteTxn* handle = db_->createWriteTxn();
  ASSERT_TRUE(handle->begin("t"));
  logs().clear();
  // As without a cache: the nested read is refused.
  EXPECT_EQ(get("t", "k"), std::nullopt);
  EXPECT_TRUE(logs().contains("KMdReadOnlyTxn::openTxn", "Duplicate transaction")) << logs().dump();
  EXPECT_TRUE(handle->commit());
  db_->releaseWriteTxn(handle);
  EXPECT_EQ(get("t", "k"), "one");
}

TEST_F(KMdReadCacheTest, ReadersNeverSeeAValueOlderThanOneTheyHaveSeen) {
  constexpr int kKeys = 8;
  for (int k = 0; k < kKeys; ++k) ASSERT_TRUE(put("t", ("k" + std::to_string(k)).c_str(), "0"));
  std::atomic<bool> stop{false};
  std::atomic<int> backwards{0};
  std::atomic<int> failed{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 4; ++r) {
    readers.emplace_back([&, r] {
      std::vector<long> seen(kKeys, 0);
      for (unsigned i = static_cast<unsigned>(r); !stop.load(); ++i) {
        const size_t k = i % kKeys;
        if (i % 16 == 0) {
          // The batch read and the listing share the cache with the single
          // reads: every key, none older than one seen before.
          StringList keys;
          for (int j = 0; j < kKeys; ++j) keys.add(("k" + std::to_string(j)).c_str());
          Configs got;
          if (!db_->multiRead("t", &keys, &got, true) || listedKeys(*db_, "t") != keys.items()) ++failed;
          for (size_t j = 0; j < seen.size() && got.count() == kKeys; ++j) {
            const long v = std::stol(got.getValue(("k" + std::to_string(j)).c_str()));
            if (v < seen[j]) ++backwards;
            seen[j] = v;
          }
          continue;
        }
        Buffer buffer;
        if (!db_->getValue("t", ("k" + std::to_string(k)).c_str(), buffer.get())) {
          ++failed;
          continue;
        }
        const long v = std::stol(buffer.str());
        if (v < seen[k]) ++backwards;
        seen[k] = v;
      }
    });
  }
  // Values only grow: a reader that saw n and then less was served a value
  // older than the store's.
  for (long n = 1; n <= 300; ++n) {
    const int k = static_cast<int>(n % kKeys);
    while (!put("t", ("k" + std::to_string(k)).c_str(), std::to_string(n).c_str())) std::this_thread::yield();
  }
  stop.store(true);
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(backwards.load(), 0);
  EXPECT_EQ(failed.load(), 0);
}

// A table that another process drops, or drops and makes again, is used as
// that process left it: this process's earlier handle of it neither fails
// (the engine's "handle invalid or changed") nor shows the old table, with
// the read cache on or off, for single reads, batches, listings and writes.
class TableRemadeElsewhereTest : public StorageTest, public ::testing::WithParamInterface<bool> {
 protected:
  TableRemadeElsewhereTest() {
    if (GetParam()) {
      open();
    } else {
      openWithoutReadCache();
    }
  }

  std::string ask(ChildProcess& other, const std::string& command) {
    other.writeLine(command);
    return other.readLine();
  }
  std::vector<std::string> keysOf(const char* table) {
    StringList list;
    if (!db_->subDbKeys(table, &list)) return {"(failed)"};
    return list.items();
  }
};

TEST_P(TableRemadeElsewhereTest, ReadsAndWritesSeeTheTableTheOtherProcessLeft) {
  onFreshThread([&] {
    ASSERT_EQ(env()->readCache() != nullptr, GetParam());
    ChildProcess other = ChildProcess::start("cacheWriter", {dir_});
    ASSERT_EQ(other.readLine(), "ready");
    ASSERT_TRUE(put("t", "k", "one"));
    ASSERT_TRUE(put("t", "old", "x"));
    ASSERT_EQ(get("t", "k"), "one");

    // Dropped elsewhere: a missing table here, as for any table never made.
    ASSERT_EQ(ask(other, "drop t"), "ok");
    EXPECT_EQ(get("t", "k"), std::nullopt);
    EXPECT_EQ(keysOf("t"), std::vector<std::string>{"(failed)"});
    EXPECT_EQ(zebsdk::lastError().code, static_cast<uint32_t>(MDBX_NOTFOUND));

    // Made again elsewhere: the new table, without the old one's keys.
    ASSERT_EQ(ask(other, "set t k two"), "ok");
    EXPECT_EQ(get("t", "k"), "two");
    EXPECT_EQ(get("t", "old"), std::nullopt);
    EXPECT_EQ(keysOf("t"), std::vector<std::string>{"k"});
    ASSERT_TRUE(put("t", "mine", "three")) << logs().dump();
    EXPECT_EQ(freshRead(env(), "t", "mine"), "three");

    // Dropped elsewhere again: this process's writes make the table anew, the
    // buffered ones at the flush as much as the immediate ones.
    ASSERT_TRUE(db_->setValue("t", "later", "five", false));
    ASSERT_EQ(ask(other, "drop t"), "ok");
    ASSERT_TRUE(put("t", "now", "four")) << logs().dump();
    db_->flushAll();
    EXPECT_EQ(db_->pendingCount(), 0u);
    EXPECT_EQ(get("t", "now"), "four");
    EXPECT_EQ(get("t", "later"), "five");
    EXPECT_EQ(get("t", "k"), std::nullopt);
    EXPECT_EQ(keysOf("t"), (std::vector<std::string>{"later", "now"}));

    // And the other process still works on the table this one made.
    ASSERT_EQ(ask(other, "set t k six"), "ok");
    EXPECT_EQ(get("t", "k"), "six");
    other.closeStdin();
    EXPECT_EQ(other.wait(), 0);
  });
}

INSTANTIATE_TEST_SUITE_P(CacheOnAndOff, TableRemadeElsewhereTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& param) {
                           return param.param ? "cache" : "noCache";
                         });

TEST(KMdReadCacheBoundTest, StaysWithinItsBoundAndSkipsLargeValues) {
  KMdReadCache cache;
  const std::string value(64, 'v');
  for (int i = 0; i < 400000; ++i) {
    const std::string key = "app/section/setting" + std::to_string(i);
    cache.store(KMdReadCache::address("t", key.c_str()), 7, value.data(), value.size());
  }
  EXPECT_LE(cache.bytes(), KMdReadCache::kMaxBytes);
  EXPECT_GT(cache.bytes(), 0u);

  const std::string large(KMdReadCache::kMaxEntryBytes, 'x');
  const auto at = KMdReadCache::address("t", "large");
  cache.store(at, 7, large.data(), large.size());
  ConfigBuffer out{nullptr, 0};
  EXPECT_FALSE(cache.find(at, 7, &out));
  // A value of another transaction is not served. The shards have all been
  // full: a key is kept at its second read, not at its first.
  const auto small = KMdReadCache::address("t", "small");
  cache.store(small, 7, "s", 1);
  cache.store(small, 7, "s", 1);
  EXPECT_FALSE(cache.find(small, 8, &out));
  ASSERT_TRUE(cache.find(small, 7, &out));
  EXPECT_EQ(std::string(out.data, static_cast<size_t>(out.length)), "s");
  std::free(out.data);
  cache.clear();
  EXPECT_EQ(cache.bytes(), 0u);
  // A clear with nothing stored since the last one is a no-op; the first
  // store after it is emptied by the next clear again.
  cache.clear();
  cache.store(small, 9, "t", 1);
  EXPECT_GT(cache.bytes(), 0u);
  cache.clear();
  EXPECT_EQ(cache.bytes(), 0u);
  EXPECT_FALSE(cache.find(small, 9, &out));
}

// Keys that do not fit: a shard that has been full keeps a key only at its
// second read since it was last emptied (a read once costs no store and
// pushes nothing out), answers a lookup of a key it does not hold without
// reading its slots, and serves what it kept as before; a clear (every
// commit of this process) makes every shard keep values at once again.
TEST(KMdReadCacheBoundTest, AShardThatWasFullKeepsAKeyAtItsSecondRead) {
  KMdReadCache cache;
  ConfigBuffer out{nullptr, 0};
  auto kept = [&](const std::string& key, uint64_t txnid) {
    const bool found = cache.find(KMdReadCache::address("t", key.c_str()), txnid, &out);
    if (found) {
      EXPECT_EQ(std::string(out.data, static_cast<size_t>(out.length)), "value of " + key);
    }
    return found;
  };
  auto read = [&](const std::string& key, uint64_t txnid) {
    const std::string value = "value of " + key;
    cache.store(KMdReadCache::address("t", key.c_str()), txnid, value.data(), value.size());
  };
  // Room left: kept at the first read.
  read("early", 7);
  EXPECT_TRUE(kept("early", 7));
  // Twice the entries the bound holds, each read once: every shard fills.
  for (int i = 0; i < 400000; ++i) read("sweep" + std::to_string(i), 7);
  EXPECT_LE(cache.bytes(), KMdReadCache::kMaxBytes);
  struct Case {
    const char* name;
    int reads;
    bool clearedFirst;
    int atLeastKept;  // of kKeys
  };
  constexpr int kKeys = 50;
  const Case cases[] = {
      // A few may share a refused key's filter bit and be kept at once.
      {"read once", 1, false, 0},
      {"read twice", 2, false, kKeys},
      {"read once after a clear", 1, true, kKeys},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.clearedFirst) cache.clear();
    int found = 0;
    for (int k = 0; k < kKeys; ++k) {
      const std::string key = std::string(c.name) + std::to_string(k);
      for (int r = 0; r < c.reads; ++r) read(key, 8);
      if (kept(key, 8)) ++found;
    }
    EXPECT_GE(found, c.atLeastKept);
    if (c.reads == 1 && !c.clearedFirst) {
      EXPECT_LE(found, kKeys / 3);
    }
  }
  EXPECT_FALSE(kept("early", 8));
  std::free(out.data);
}

}  // namespace
}  // namespace zebtest
