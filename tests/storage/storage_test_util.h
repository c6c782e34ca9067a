// Shared by the storage tests: a host environment whose log lines land in
// the LogRecorder (info lines included), a database folder of its own, and
// one-line helpers over KMdDb.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "storage/kdatabase.h"
#include "storage/kmd_db.h"
#include "storage/kmd_env.h"
#include "storage/kmd_error.h"
#include "storage/kmd_sub_database.h"
#include "storage/kmd_txn.h"
#include "support/host_fakes.h"
#include "support/internal_support.h"
#include "support/isolation.h"

namespace zebtest {

inline LogRecorder& logs() {
  return LogRecorder::instance();
}

class StorageTest : public ::testing::Test {
 protected:
  StorageTest() {
    resetHostFakes();
    SettingsStore::instance().set("zebsdklog", ConfigValue::makeInt32(1));
    host_ = std::make_unique<HostEnvironment>();
    dir_ = makeTempDir("db");
  }
  ~StorageTest() override {
    db_.reset();
    host_.reset();
  }

  // Opens a fresh KMdDb on dir (the fixture's folder by default).
  zebsdk::KMdDb& open(const std::string& dir = "") {
    db_ = std::make_unique<zebsdk::KMdDb>();
    EXPECT_TRUE(db_->openDb((dir.empty() ? dir_ : dir).c_str())) << logs().dump();
    return *db_;
  }
#ifndef _WIN32
  // As open(), with the read cache off: the switch is read when a store
  // opens, so it is set for this open alone (POSIX setenv).
  zebsdk::KMdDb& openWithoutReadCache(const std::string& dir = "") {
    ::setenv("ZEBSDK_READ_CACHE", "0", 1);
    zebsdk::KMdDb& db = open(dir);
    ::unsetenv("ZEBSDK_READ_CACHE");
    return db;
  }
#endif
  zebsdk::KMdEnv* env() {
    return db_->environment();
  }

  // The stored value, or nullopt when the read fails.
  std::optional<std::string> get(const char* subDb, const char* key) {
    Buffer buffer;
    if (!db_->getValue(subDb, key, buffer.get())) return std::nullopt;
    return buffer.str();
  }
  bool put(const char* subDb, const char* key, const char* value) {
    return db_->setValue(subDb, key, value, true);
  }

  std::unique_ptr<HostEnvironment> host_;
  std::string dir_;
  std::unique_ptr<zebsdk::KMdDb> db_;
};

// Runs steps on a thread of their own. A thread keeps its first storage
// failure for its life (kmd_error.h): a case that checks the record starts
// from none there, whatever earlier cases of the same process left on the
// main thread.
inline void onFreshThread(const std::function<void()>& steps) {
  std::thread thread(steps);
  thread.join();
}

// Whether another case already began in this process (the whole executable
// run as one process rather than one case per process, as CTest does).
inline bool earlierCasesRanHere() {
  const ::testing::UnitTest& unit = *::testing::UnitTest::GetInstance();
  const ::testing::TestInfo* current = unit.current_test_info();
  for (int s = 0; s < unit.total_test_suite_count(); ++s) {
    const ::testing::TestSuite& suite = *unit.GetTestSuite(s);
    for (int t = 0; t < suite.total_test_count(); ++t) {
      const ::testing::TestInfo* info = suite.GetTestInfo(t);
      if (info != current && info->result()->start_timestamp() != 0) return true;
    }
  }
  return false;
}

// A key one byte longer than the engine accepts for this environment.
inline std::string overlongKey(zebsdk::KMdEnv* env) {
  return std::string(static_cast<size_t>(mdbx_env_get_maxkeysize_ex(env->handle(), MDBX_DB_DEFAULTS)) + 1,
                     'k');
}

}  // namespace zebtest
