#ifndef _WIN32
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "storage_test_util.h"
#include "support/file_bytes.h"
#include "util/folder_lock.h"

namespace zebtest {
namespace {

namespace fs = std::filesystem;

class KMdDbTest : public StorageTest {};

TEST_F(KMdDbTest, OpenCreatesTheFolderAndLogsTheMode) {
  if (earlierCasesRanHere())
    GTEST_SKIP()
        << "needs a fresh process: the SDK reads kmdbx_setup_mode once per process (run it alone, as "
           "CTest does)";
  SettingsStore::instance().set("kmdbx_setup_mode", ConfigValue::makeInt32(1));
  const std::string dir = dir_ + "/new/deeper";
  zebsdk::KMdDb& db = open(dir);
  EXPECT_TRUE(fs::is_directory(dir));
  EXPECT_EQ(db.errorCode(), 0);
  EXPECT_STREQ(db.dbName(), dir.c_str());
  EXPECT_EQ(zebsdk::KMdEnv::lockFileMode(), 1u);
  EXPECT_TRUE(logs().contains("KMdDb::openDb", "open env, openLockFileMode=1, dbName=" + dir))
      << logs().dump();
}

// Processes starting together on a folder go through the engine's open one
// at a time (they would otherwise keep each other from setting up its lock
// file): an open waits while another holds the folder's open lock. The lock
// is an open-file-description lock, so a second holder in this process
// stands in for another process in the middle of its open.
TEST_F(KMdDbTest, AnOpenWaitsForAnotherOpenOfTheFolder) {
  zebutil::FolderLock other(dir_.c_str(), zebutil::FolderLock::kOpenSuffix);
  ASSERT_EQ(other.lock(zebutil::FolderLock::Mode::Exclusive, 0), zebutil::FolderLock::Result::Held);
  // Atomic because this thread reads it while the opener may be writing it. The plain bool beside
  // it is read only after the join.
  std::atomic<bool> returned{false};
  bool opened = false;
  zebsdk::KMdDb db;
  std::thread opener([&] {
    opened = db.openDb(dir_.c_str());
    returned = true;
  });
  // Gives the opener time to reach the lock. A thread that starts late can hide a missing wait but
  // cannot make a working one fail.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(returned) << "the open went ahead while another open of the folder was running";
  other.unlock();
  opener.join();
  EXPECT_TRUE(opened) << logs().dump();
  // The open must have succeeded by getting the lock, without reporting that the other open was
  // still running.
  EXPECT_FALSE(logs().contains("KMdDb::openDb", "another process's open still running")) << logs().dump();
  db.closeDb();
}

TEST_F(KMdDbTest, LifecycleWithoutAnOpenDatabase) {
  zebsdk::KMdDb db;
  EXPECT_FALSE(db.openDb(nullptr));
  EXPECT_STREQ(db.dbName(), "");
  EXPECT_EQ(db.environment(), nullptr);
  // The refused open left no folder name behind, so there is nothing to reopen.
  EXPECT_FALSE(db.reopenDb());
  db.closeDb();
  // The flag alone does not make a database valid: without an open environment isValid stays
  // false.
  db.setWriteOk(true);
  EXPECT_FALSE(db.isValid());
  EXPECT_EQ(db.errorCode(), 0);
  EXPECT_FALSE(db.cleanupDb());
  EXPECT_FALSE(db.setValue("t", "k", "v", true));
  EXPECT_FALSE(db.setValue("t", "k", "v", false));
  StringList names;
  EXPECT_FALSE(db.subDbNames(&names));
  EXPECT_FALSE(db.backupDb((dir_ + "/copy").c_str()));
  EXPECT_EQ(db.getSubDb(nullptr), nullptr);
}

TEST_F(KMdDbTest, AnEmptySubDatabaseNameIsRefusedEverywhere) {
  // Left to the engine, "" is its catalogue of names: a pair stored there
  // would list as a sub-database that cannot be opened.
  zebsdk::KMdDb& db = open();
  // Puts "t" into the engine's catalogue, so the read of key "t" under the empty name below asks
  // for an entry that exists there and must still fail.
  ASSERT_TRUE(put("t", "k", "v"));
  EXPECT_EQ(db.getSubDb(""), nullptr);
  EXPECT_FALSE(db.setValue("", "k", "v", true));
  EXPECT_FALSE(db.setValue("", "k", "v", false));
  EXPECT_FALSE(db.remove("", "k", true));
  Configs pairs{{"k", "v"}};
  EXPECT_FALSE(db.multiWrite("", &pairs, false));
  OverwriteRequest request{true, nullptr, &pairs};
  EXPECT_FALSE(db.overwrite("", &request, false));
  EXPECT_FALSE(db.dropSubDb(""));
  Buffer buffer;
  EXPECT_FALSE(db.getValue("", "t", buffer.get()));
  IWriteTxn* txn = db.createWriteTxn();
  EXPECT_FALSE(txn->begin(""));
  EXPECT_EQ(txn->status(), 3u);
  // The transaction goes back to the database that created it even though its begin was refused.
  db.releaseWriteTxn(txn);
  // Had one of the refused buffered writes been queued after all, this would write it out and the
  // list of names would show it.
  db.flushAll();
  StringList names;
  ASSERT_TRUE(db.subDbNames(&names));
  EXPECT_EQ(names.items(), std::vector<std::string>{"t"});
}

TEST_F(KMdDbTest, ValidNeedsTheTestWriteAndEndsWithTheClose) {
  zebsdk::KMdDb& db = open();
  EXPECT_FALSE(db.isValid());
  db.setWriteOk(true);
  EXPECT_TRUE(db.isValid());
  ASSERT_TRUE(put("t", "k", "v"));
  db.closeDb();
  EXPECT_FALSE(db.isValid());
  EXPECT_FALSE(db.isWriteOk());
  // The name outlives the close, while the write flag does not. reopenDb takes no path, and the
  // pair committed before the close is readable again after it.
  EXPECT_STREQ(db.dbName(), dir_.c_str());
  db.closeDb();  // closed already: nothing
  ASSERT_TRUE(db.reopenDb());
  EXPECT_EQ(get("t", "k"), "v");
}

TEST_F(KMdDbTest, DamagedFoldersAndFilesFailTheOpen) {
  struct Case {
    const char* what;
    // Each case builds its own folder when it is run, so damage from one case cannot reach the
    // next.
    std::function<std::string()> make;  // returns the folder to open
  };
  const Case cases[] = {
      {"folder is a file",
       [] {
         const std::string path = makeTempDir("f") + "/file";
         std::ofstream(path) << "x";
         return path;
       }},
      {"garbage data file",
       [] {
         const std::string dir = makeTempDir("g");
         std::ofstream out(dir + "/mdbx.dat", std::ios::binary);
         // A repeatable pattern instead of random bytes: i = 0, 1, 2 give 0, 138, 25. The largest
         // product, 65535 * 7919 = 518971665, still fits an int.
         for (int i = 0; i < 65536; ++i) out.put(static_cast<char>((i * 7919) % 251));
         return dir;
       }},
      {"truncated data file",
       [] {
         const std::string dir = makeTempDir("t");
         {
           // The inner scope closes the store before its lock file is removed and its data file is
           // cut in half.
           zebsdk::KMdDb db;
           EXPECT_TRUE(db.openDb(dir.c_str()));
           EXPECT_TRUE(db.setValue("t", "k", std::string(100000, 'v').c_str(), true));
         }
         fs::remove(dir + "/mdbx.lck");
         fs::resize_file(dir + "/mdbx.dat", fs::file_size(dir + "/mdbx.dat") / 2);
         return dir;
       }},
      {"data file shorter than the meta pages",
       // The engine alone on such a file would initialise it as a new, empty
       // database, and recovery from a backup would never run.
       [] {
         const std::string dir = makeTempDir("s");
         std::ofstream(dir + "/mdbx.dat", std::ios::binary) << std::string(1000, 'x');
         return dir;
       }},
  };
  for (const Case& c : cases) {
    const std::string dir = c.make();
    zebsdk::KMdDb db;
    EXPECT_FALSE(db.openDb(dir.c_str())) << c.what;
    EXPECT_NE(db.errorCode(), 0) << c.what;
    EXPECT_STREQ(zebsdk::lastError().tag, "KMdEnv::openEnvW") << c.what;
    // After a failed open the object stays usable to the extent that reads and writes return
    // false.
    EXPECT_FALSE(db.setValue("t", "k", "v", true)) << c.what;
    Buffer buffer;
    EXPECT_FALSE(db.getValue("t", "k", buffer.get())) << c.what;
  }
}

TEST_F(KMdDbTest, EmptyDataFileIsInitialised) {
  // An empty data file is what the opening sequence restores over before it
  // opens; left alone, it is a new database.
  std::ofstream(dir_ + "/mdbx.dat", std::ios::binary).close();
  zebsdk::KMdDb db;
  ASSERT_TRUE(db.openDb(dir_.c_str()));
  EXPECT_EQ(db.errorCode(), 0);
  EXPECT_TRUE(db.setValue("t", "k", "v", true));
}

#ifndef _WIN32
// Links and owners as POSIX has them.
std::string bytesOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// The engine creates and opens its files without refusing links: a store
// folder with a link planted at one of its names, or owned by another user,
// is never handed to it, and the file the link leads to stays as it was.
TEST_F(KMdDbTest, AStoreFolderSomeoneElseCanSteerIsRefused) {
  const std::string victim = makeTempDir("victim") + "/precious";
  { std::ofstream(victim) << "precious"; }
  for (const char* name : {"/mdbx.dat", "/mdbx.lck"}) {
    SCOPED_TRACE(name);
    const std::string dir = makeTempDir("planted");
    fs::create_symlink(victim, dir + name);
    zebsdk::KMdDb db;
    EXPECT_FALSE(db.openDb(dir.c_str()));
    EXPECT_EQ(bytesOf(victim), "precious");
    EXPECT_TRUE(
        logs().contains("KMdEnv::openEnvW", "store folder refused: " + dir + name + " is a symbolic link"))
        << logs().dump();
  }
  if (geteuid() != 0) return;  // giving a folder away needs root
  const std::string theirs = makeTempDir("theirs");
  ASSERT_EQ(chown(theirs.c_str(), 65534, 65534), 0);
  zebsdk::KMdDb db;
  EXPECT_FALSE(db.openDb(theirs.c_str()));
  EXPECT_TRUE(fs::is_empty(theirs));
  EXPECT_TRUE(logs().contains("KMdEnv::openEnvW", theirs + " is owned by user 65534")) << logs().dump();
}

// A backup creates its file and the engine's lock file beside it itself,
// new: a link planted at either name is never written through.
TEST_F(KMdDbTest, ABackupNeverWritesThroughAPlantedName) {
  zebsdk::KMdDb& db = open();
  ASSERT_TRUE(put("t", "k", "v"));
  const std::string victim = makeTempDir("victim") + "/precious";
  { std::ofstream(victim) << "precious"; }
  for (const char* suffix : {"", "-lck"}) {
    SCOPED_TRACE(suffix);
    const std::string target = makeTempDir("copy") + "/mdbx.dat";
    fs::create_symlink(victim, target + suffix);
    EXPECT_FALSE(db.backupDb(target.c_str()));
    EXPECT_EQ(bytesOf(victim), "precious");
    EXPECT_TRUE(fs::is_symlink(target + suffix));
  }
}
#endif

// A store takes values well past its first pages, each in a commit of its
// own, keeps them through a reopen and hands them to its backup (under Wine
// the engine's geometry once left the open map at its first 64 KiB, and the
// first commit past it panicked).
TEST_F(KMdDbTest, AStoreGrowsPastItsFirstPagesCommitByCommit) {
  struct Case {
    int values;
    size_t length;
  };
  for (const Case c : {Case{40, 1000}, Case{400, 10}, Case{60, 3000}}) {
    SCOPED_TRACE(std::to_string(c.values) + " x " + std::to_string(c.length));
    const std::string folder = makeTempDir("grow");
    auto value = [&](int i) { return std::to_string(i) + std::string(c.length, 'v'); };
    open(folder);
    for (int i = 0; i < c.values; ++i)
      ASSERT_TRUE(put("t", ("k" + std::to_string(i)).c_str(), value(i).c_str()));
    db_.reset();
    zebsdk::KMdDb& db = open(folder);
    for (int i = 0; i < c.values; ++i) ASSERT_EQ(get("t", ("k" + std::to_string(i)).c_str()), value(i));
    ASSERT_TRUE(put("t", "after", "the reopen"));
    const std::string target = makeTempDir("copy") + "/mdbx.dat";
    EXPECT_TRUE(db.backupDb(target.c_str())) << logs().dump();
    EXPECT_TRUE(logs().contains("KMdDb::backupDb", "pairs=" + std::to_string(c.values + 1) + ","));
    db_.reset();
  }
}

TEST_F(KMdDbTest, BackupCopiesIntoANewFileOnly) {
  zebsdk::KMdDb& db = open();
  ASSERT_TRUE(put("t", "k", "v"));
  EXPECT_FALSE(db.backupDb(dir_.c_str()));
  EXPECT_FALSE(logs().contains("KMdDb::backupDb", ""));

  const std::string copyDir = makeTempDir("copy");
  // The copy takes the data file's usual name in a folder of its own, so that folder can be opened
  // as a store below.
  const std::string target = copyDir + "/mdbx.dat";
  EXPECT_TRUE(db.backupDb(target.c_str()));
  EXPECT_TRUE(logs().contains("KMdDb::backupDb", "backup mdEnv, pairs=1, size="));
  EXPECT_TRUE(logs().contains("KMdDb::backupDb", "from=" + dir_ + ", to=" + target));
  {
    zebsdk::KMdDb copy;
    ASSERT_TRUE(copy.openDb(copyDir.c_str()));
    Buffer buffer;
    ASSERT_TRUE(copy.getValue("t", "k", buffer.get()));
    EXPECT_EQ(buffer.str(), "v");
  }

  const std::string existing = makeTempDir("old") + "/mdbx.dat";
  std::ofstream(existing) << "old copy";
  EXPECT_FALSE(db.backupDb(existing.c_str()));
  // The refusal must come before the target is opened for writing, or the old content would be
  // lost.
  EXPECT_EQ(readBytes(existing), "old copy");
  EXPECT_TRUE(logs().contains("KMdDb::backupDb", "backup failed: the target exists already"));
}

TEST_F(KMdDbTest, CleanupDeletesOnlyADatabaseThatIsNotValid) {
  zebsdk::KMdDb& db = open();
  ASSERT_TRUE(put("t", "k", "v"));
  db.setWriteOk(true);
  EXPECT_FALSE(db.cleanupDb());
  EXPECT_TRUE(db.isValid());
  EXPECT_TRUE(fs::exists(dir_ + "/mdbx.dat"));

  // Only the flag changes here; the environment is still open. cleanupDb therefore has to close it
  // as well as delete the data and lock files.
  db.setWriteOk(false);
  EXPECT_TRUE(db.cleanupDb());
  EXPECT_EQ(db.environment(), nullptr);
  EXPECT_FALSE(fs::exists(dir_ + "/mdbx.dat"));
  EXPECT_FALSE(fs::exists(dir_ + "/mdbx.lck"));
}

TEST_F(KMdDbTest, SubDbNamesListsTheFileTablesInKeyOrder) {
  zebsdk::KMdDb& db = open();
  StringList none;
  EXPECT_TRUE(db.subDbNames(&none));
  EXPECT_TRUE(none.items().empty());
  EXPECT_FALSE(db.subDbNames(nullptr));

  // Written in reverse, so the expected "a", "b" cannot come from the order of insertion.
  ASSERT_TRUE(put("b", "k", "v"));
  ASSERT_TRUE(put("a", "k", "v"));
  db.flush("never-written");  // registers the name, writes nothing
  StringList names;
  ASSERT_TRUE(db.subDbNames(&names));
  EXPECT_EQ(names.items(), (std::vector<std::string>{"a", "b"}));

  ASSERT_TRUE(db.dropSubDb("a"));
  // Dropping a table that is not there counts as success, since the wanted state already holds.
  ASSERT_TRUE(db.dropSubDb("does-not-exist"));
  StringList after;
  ASSERT_TRUE(db.subDbNames(&after));
  EXPECT_EQ(after.items(), (std::vector<std::string>{"b"}));
}

TEST_F(KMdDbTest, RegistryHandsOutOneObjectPerName) {
  zebsdk::KMdDb& db = open();
  // Buffered writes are counted on this object, so a second object for the same name would split
  // the queue.
  auto a = db.getSubDb("x");
  EXPECT_EQ(db.getSubDb("x"), a);
  EXPECT_NE(db.getSubDb("X"), a);  // names are case-sensitive
  db.closeDb();
  ASSERT_TRUE(db.reopenDb());
  EXPECT_NE(db.getSubDb("x"), a);  // the registry starts empty after a close
}

}  // namespace
}  // namespace zebtest
