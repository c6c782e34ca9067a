// cleanupDb and isDbInUse against real engine database folders.
#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mdbx.h"
#include "storage/engine_folder.h"
#include "support/child.h"
#include "support/isolation.h"
#include "util/file_helpers.h"
#include "util/zebutil.h"

namespace {

const std::string kData = MDBX_DATANAME;  // "/mdbx.dat"
const std::string kLock = MDBX_LOCKNAME;

// An open environment at folder with one committed value (engine API only).
class EngineEnv {
 public:
  explicit EngineEnv(const std::string& folder) {
    // ok_ carries the outcome down the constructor: after the first failure each && skips the
    // remaining engine calls, so txn is never used while it is still null.
    ok_ = mdbx_env_create(&env_) == MDBX_SUCCESS &&
          mdbx_env_open(env_, folder.c_str(), MDBX_ENV_DEFAULTS, 0644) == MDBX_SUCCESS;
    MDBX_txn* txn = nullptr;
    MDBX_dbi dbi = 0;
    ok_ = ok_ && mdbx_txn_begin(env_, nullptr, MDBX_TXN_READWRITE, &txn) == MDBX_SUCCESS;
    // A null name opens the engine's unnamed main table, so no limit on named tables has to be set
    // before the open.
    ok_ = ok_ && mdbx_dbi_open(txn, nullptr, MDBX_DB_DEFAULTS, &dbi) == MDBX_SUCCESS;
    MDBX_val key{const_cast<char*>("k"), 1}, value{const_cast<char*>("v"), 1};
    ok_ = ok_ && mdbx_put(txn, dbi, &key, &value, MDBX_UPSERT) == MDBX_SUCCESS;
    ok_ = ok_ && mdbx_txn_commit(txn) == MDBX_SUCCESS;
  }
  ~EngineEnv() {
    // Runs after a failed open too, since a created handle has to be closed either way; env_ is
    // null only if creation failed.
    if (env_) mdbx_env_close(env_);
  }
  EngineEnv(const EngineEnv&) = delete;
  EngineEnv& operator=(const EngineEnv&) = delete;
  bool ok() const { return ok_; }

 private:
  MDBX_env* env_ = nullptr;
  bool ok_ = false;
};

bool makeDb(const std::string& folder) {
  // The temporary is destroyed before the caller goes on, so the files are on disk and this
  // process no longer has them open.
  return EngineEnv(folder).ok();
}

ZEBTEST_CHILD(holdEnv) {
  EngineEnv env(args.at(0));
  zebtest::tellParent(env.ok() ? "ready" : "failed");
  // Keeps env alive until the parent's line arrives; its destructor then closes the database
  // before the process exits.
  zebtest::hearParent();
  return 0;
}

TEST(CleanupDbTest, DeletesTheDatabaseFilesAndAnEmptiedFolder) {
  struct Case {
    const char* name;
    // Returns void because ASSERT_TRUE needs that; a failed assertion leaves only the lambda, and
    // the loop still runs the checks.
    std::function<void(const std::string&)> setup;
    bool expected;
    // True where setup leaves something besides the engine's files, such as bak or note: cleanupDb
    // removes the folder only once it is empty.
    bool folderStays;
  };
  const std::vector<Case> cases = {
      {"database", [](const std::string& d) { ASSERT_TRUE(makeDb(d)); }, true, false},
      {"database beside a bak folder",
       [](const std::string& d) {
         ASSERT_TRUE(makeDb(d));
         mkdir((d + "/bak").c_str(), 0755);
       },
       true, true},
      {"database beside a file",
       [](const std::string& d) {
         ASSERT_TRUE(makeDb(d));
         zebtest::writeFile(d + "/note", "x");
       },
       true, true},
      {"no database files", [](const std::string&) {}, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string dir = zebtest::makeTempDir("db");
    c.setup(dir);
    EXPECT_EQ(zebutil::cleanupDb(dir.c_str()).isOk(), c.expected);
    EXPECT_FALSE(zebutil::isFileExist((dir + kData).c_str()));
    EXPECT_FALSE(zebutil::isFileExist((dir + kLock).c_str()));
    EXPECT_EQ(zebutil::isDirExist(dir.c_str()), c.folderStays);
  }
}

TEST(CleanupDbTest, RefusesWhatIsNoFolder) {
  std::string root = zebtest::makeTempDir("db");
  // A missing folder is an error, whereas an existing folder without database files counts as
  // success in the test above.
  EXPECT_FALSE(zebutil::cleanupDb((root + "/missing").c_str()));
  EXPECT_FALSE(zebutil::cleanupDb(nullptr));
  // The engine would take a file for a database of its own and delete it.
  zebtest::writeFile(root + "/plain", "keep");
  EXPECT_EQ(zebutil::cleanupDb((root + "/plain").c_str()).describe(),
            "mdbx_env_delete " + root + "/plain: is not a folder");
  EXPECT_EQ(zebtest::readFile(root + "/plain"), "keep");
}

// Opens a database folder with the engine and keeps it open.
ZEBTEST_CHILD(holdDatabase) {
  MDBX_env* env = nullptr;
  if (mdbx_env_create(&env) != MDBX_SUCCESS) return 1;
  // The test hands over an empty folder, so this open creates the database as well.
  const int rc = mdbx_env_open(env, args.at(0).c_str(), MDBX_ACCEDE | MDBX_WRITEMAP, 0640);
  zebtest::tellParent(rc == MDBX_SUCCESS ? "open" : "failed");
  zebtest::hearParent();
  mdbx_env_close(env);
  return 0;
}

TEST(DbInUseTest, ProbeSeesADatabaseAnyProcessHasOpen) {
  const std::string dir = zebtest::makeTempDir("locked") + "/db";
  ASSERT_TRUE(zebutil::mkpath(dir.c_str()));
  // The folder exists but holds no database files yet, which counts as not in use.
  EXPECT_FALSE(zebutil::isDbInUse(dir.c_str()));
  auto holder = zebtest::ChildProcess::start("holdDatabase", {dir});
  // Without waiting for this line the probe could run before the child has opened the database.
  ASSERT_EQ(holder.readLine(), "open");
  EXPECT_TRUE(zebutil::isDbInUse(dir.c_str()));
  holder.writeLine("go");
  EXPECT_EQ(holder.wait(), 0);
  EXPECT_FALSE(zebutil::isDbInUse(dir.c_str())) << "files left behind are not in use";
}

TEST(CleanupDbTest, RefusesWhileAnotherProcessHasTheDatabaseOpen) {
  std::string dir = zebtest::makeTempDir("db");
  // makeDb has closed its own environment, so the refusal below can only come from the child's.
  ASSERT_TRUE(makeDb(dir));
  auto holder = zebtest::ChildProcess::start("holdEnv", {dir});
  ASSERT_EQ(holder.readLine(), "ready");

  const zebutil::SysResult refused = zebutil::cleanupDb(dir.c_str());
  EXPECT_FALSE(refused);
  // The engine's refusal, with the folder it was about.
  EXPECT_EQ(refused.describe().rfind("mdbx_env_delete " + dir + ": ", 0), 0u) << refused.describe();
  // A refused cleanup must leave both files in place, not delete one and then fail.
  EXPECT_TRUE(zebutil::isFileExist((dir + kData).c_str()));
  EXPECT_TRUE(zebutil::isFileExist((dir + kLock).c_str()));

  holder.writeLine("close");
  // Waiting for the exit guarantees the child's environment is closed before cleanup is tried
  // again.
  EXPECT_EQ(holder.wait(), 0);
  EXPECT_TRUE(zebutil::cleanupDb(dir.c_str()));
  EXPECT_FALSE(zebutil::isDirExist(dir.c_str()));
}

}  // namespace
