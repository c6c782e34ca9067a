// The damage scan and its mark: pages of one table overwritten while the
// catalogue stays whole. The scan names the table and the engine's code, a
// read of the table marks the store once, and the mark names the data file
// it was made for, so a restored file leaves it stale.
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "storage/kmd_backup_copy.h"
#include "storage/kmd_damage.h"
#include "storage_test_util.h"
#include "support/page_damage.h"
#include "util/zebutil.h"

namespace {

namespace fs = std::filesystem;
using zebtest::logs;

const std::string kPattern = "<damage-scan-pattern-41d2>";

std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string text, line;
  while (std::getline(in, line)) text += line + "\n";
  return text;
}

class KMdDamageTest : public zebtest::StorageTest {
 protected:
  void seedAndDamage() {
    open();
    for (int i = 0; i < 100; ++i)
      ASSERT_TRUE(
          put("victim", ("k" + std::to_string(i)).c_str(), zebtest::patternedValue(i, kPattern).c_str()));
    ASSERT_TRUE(put("whole", "k", "v"));
    db_.reset();
    ASSERT_GT(zebtest::damagePagesHolding(dir_ + "/mdbx.dat", kPattern), 5);
    open();
  }
};

TEST_F(KMdDamageTest, TheScanNamesTheTableAndMarksTheStoreOnce) {
  seedAndDamage();
  EXPECT_FALSE(zebsdk::isMarkedDamaged(dir_));
  const zebsdk::DamageScan scan = zebsdk::scanForDamage(env());
  EXPECT_TRUE(zebsdk::isCorruptionCode(scan.rc)) << scan.rc;
  EXPECT_EQ(scan.table, "victim");
  EXPECT_FALSE(scan.complete);
  EXPECT_TRUE(env()->damageNoted());
  EXPECT_TRUE(zebsdk::isMarkedDamaged(dir_));
  // Later reads of the damaged table fail without a new line each.
  EXPECT_EQ(get("victim", "k1"), std::nullopt);
  EXPECT_EQ(get("victim", "k2"), std::nullopt);
  EXPECT_EQ(logs().count("KMdEnv::noteCorruption", "store damaged"), 1u) << logs().dump();
  // A damaged store is not copied over a backup.
  EXPECT_FALSE(db_->backupDb((zebtest::makeTempDir("bak") + "/mdbx.dat").c_str()));
}

// No scan has given its verdict yet: the backup's copy carries the damaged
// pages and its read-back finds them, so the store is scanned, marked once,
// and nothing is left at the target; a whole store's backup is the verdict.
TEST_F(KMdDamageTest, ABackupBeforeAnyScanNeverKeepsACopyOfADamagedStore) {
  seedAndDamage();
  const std::string target = zebtest::makeTempDir("bak") + "/mdbx.dat";
  EXPECT_FALSE(db_->backupDb(target.c_str()));
  EXPECT_FALSE(fs::exists(target));
  EXPECT_TRUE(env()->damageNoted());
  EXPECT_TRUE(zebsdk::isMarkedDamaged(dir_));
  EXPECT_TRUE(logs().contains("KMdDb::backupDb", "the store is damaged")) << logs().dump();
  EXPECT_EQ(logs().count("KMdEnv::noteCorruption", "store damaged"), 1u) << logs().dump();
  EXPECT_FALSE(db_->backupDb(target.c_str()));
  EXPECT_FALSE(fs::exists(target));
}

TEST_F(KMdDamageTest, AWholeStoresFirstBackupIsItsDamageVerdict) {
  open();
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(put("t", ("k" + std::to_string(i)).c_str(), "v"));
  const std::string target = zebtest::makeTempDir("bak") + "/mdbx.dat";
  ASSERT_TRUE(db_->backupDb(target.c_str())) << logs().dump();
  EXPECT_TRUE(env()->claimDamageScan()) << "the scan would read the store a second time";
  EXPECT_FALSE(env()->damageNoted());
  uint64_t pairs = 0;
  std::string why;
  EXPECT_TRUE(zebsdk::verifyDataFile(target.c_str(), &pairs, &why)) << why;
  EXPECT_EQ(pairs, 50u);
}

TEST_F(KMdDamageTest, AReadMarksTheStoreAndAReplacedFileLeavesTheMarkStale) {
  seedAndDamage();
  EXPECT_EQ(get("victim", "k0"), std::nullopt);
  EXPECT_TRUE(logs().contains("KMdEnv::noteCorruption", "sub-database 'victim'")) << logs().dump();
  EXPECT_TRUE(zebsdk::isMarkedDamaged(dir_));
  db_.reset();
  // A restore puts another file in place.
  const std::string data = dir_ + "/mdbx.dat";
  fs::copy_file(data, data + ".copy");
  fs::rename(data + ".copy", data);
  EXPECT_FALSE(zebsdk::isMarkedDamaged(dir_));
  EXPECT_FALSE(fs::exists(zebsdk::damageMarkPath(dir_)));
}

// Whoever can plant a name beside the store's folder cannot make the mark
// write anywhere else: a link at the mark's name or at a name it is written
// under is never followed, and another user's file there is not replaced.
TEST_F(KMdDamageTest, TheMarkNeverWritesThroughAPlantedNameNorReplacesAnotherUsersFile) {
  constexpr uid_t kOtherUid = 65534;
  const std::string victim = zebtest::makeTempDir("victim") + "/precious";
  { std::ofstream(victim) << "precious\n"; }
  const std::string mark = zebsdk::damageMarkPath(dir_);
  const std::string pidName = mark + ".new-" + std::to_string(getpid());
  for (const std::string& name : {mark + ".new", pidName, mark}) fs::create_symlink(victim, name);
  seedAndDamage();
  EXPECT_EQ(get("victim", "k0"), std::nullopt);
  EXPECT_TRUE(zebsdk::isMarkedDamaged(dir_)) << logs().dump();
  EXPECT_EQ(readText(victim), "precious\n");
  EXPECT_FALSE(fs::is_symlink(mark));
  EXPECT_TRUE(fs::is_regular_file(mark));

  if (geteuid() != 0) return;  // the rest needs root to give a file away
  db_.reset();
  fs::remove(mark);
  { std::ofstream(mark) << "theirs\n"; }
  ASSERT_EQ(chown(mark.c_str(), kOtherUid, kOtherUid), 0);
  EXPECT_FALSE(zebsdk::writeDamageMark(dir_, -30796, "victim"));
  EXPECT_EQ(readText(mark), "theirs\n");
}

TEST_F(KMdDamageTest, AWholeStoreScansCleanAndLeavesNoMark) {
  open();
  for (int i = 0; i < 50; ++i)
    ASSERT_TRUE(put(("t" + std::to_string(i % 5)).c_str(), ("k" + std::to_string(i)).c_str(), "v"));
  const zebsdk::DamageScan scan = zebsdk::scanForDamage(env());
  EXPECT_EQ(scan.rc, 0);
  EXPECT_TRUE(scan.complete);
  EXPECT_EQ(scan.pairs, 50u);
  EXPECT_FALSE(fs::exists(zebsdk::damageMarkPath(dir_)));
}

TEST_F(KMdDamageTest, AnEmptyFolderNamesNoMarkAndTouchesNothing) {
  // A store without a known folder must not reach a ".damaged" in the
  // current folder (nor a "/mdbx.dat" at the root).
  const std::string work = zebtest::makeTempDir("cwd");
  const fs::path before = fs::current_path();
  fs::current_path(work);
  { std::ofstream(".damaged") << "someone's file\n"; }
  EXPECT_EQ(zebsdk::damageMarkPath(""), "");
  EXPECT_FALSE(zebsdk::writeDamageMark("", -30796, "t"));
  EXPECT_FALSE(zebsdk::isMarkedDamaged(""));
  EXPECT_TRUE(fs::exists(fs::path(work) / ".damaged"));
  EXPECT_FALSE(fs::exists(fs::path(work) / ".damaged.new"));
  fs::current_path(before);
}

}  // namespace

// Damage that comes after the store's verdict (written into the file while
// it is open, by no writer of the engine's): the backup's compacting walk
// meets it, and where it stops with its write buffer empty the engine's copy
// never ends. The backup ends all the same, keeps nothing at its target, and
// marks the store, however many pages the walk had handed on when it stopped.
TEST_F(KMdDamageTest, DamageAfterTheVerdictEndsTheBackupAndMarksTheStore) {
  struct ShortStallLimit {
    ShortStallLimit() { zebsdk::setCopyStallLimit(std::chrono::seconds(2)); }
    ~ShortStallLimit() { zebsdk::setCopyStallLimit(std::chrono::seconds(30)); }
  } shortLimit;
  for (const int values : {100, 400, 1000}) {
    SCOPED_TRACE(values);
    const std::string folder = zebtest::makeTempDir("db");
    open(folder);
    for (int i = 0; i < values; ++i)
      ASSERT_TRUE(
          put("victim", ("k" + std::to_string(i)).c_str(), zebtest::patternedValue(i, kPattern).c_str()));
    const std::string target = zebtest::makeTempDir("bak") + "/mdbx.dat";
    ASSERT_TRUE(db_->backupDb(target.c_str())) << logs().dump();
    fs::remove(target);
    ASSERT_GT(zebtest::damagePagesHolding(folder + "/mdbx.dat", kPattern), 5);
    EXPECT_FALSE(db_->backupDb(target.c_str()));
    EXPECT_FALSE(fs::exists(target));
    EXPECT_TRUE(env()->damageNoted()) << logs().dump();
    EXPECT_TRUE(zebsdk::isMarkedDamaged(folder));
    db_.reset();
  }
}
