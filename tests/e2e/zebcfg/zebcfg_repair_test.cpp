// zebcfg on real damaged stores: a failure never looks like success, and
// check, backups and restore get a person back to a working store.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <iterator>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "mdbx.h"
#include "support/planted_tables.h"
#include "zebcfg_runner.h"

namespace zebcfgtest {
namespace {

// Unit for all the damage offsets below; a hit inside the file is rounded down to a multiple of
// it.
constexpr size_t kPage = 4096;
// MDBX keeps three meta pages at the head of the file, so ordinary pages start at byte 3 * 4096 =
// 12288.
constexpr size_t kMetaPages = 3;

// The values index kDamageNames, and Emptied must stay last because the size check counts up to
// it.
enum class Damage { TreePages, MetaPages, Emptied };

// Same order as Damage. The assertion below compares only the count, so two swapped names would
// still compile.
constexpr const char* kDamageNames[] = {"tree pages", "meta pages", "emptied file"};
static_assert(std::size(kDamageNames) == static_cast<size_t>(Damage::Emptied) + 1, "a name for each");

const char* nameOf(Damage v) {
  return kDamageNames[static_cast<size_t>(v)];
}

// Gives -1 when stat fails, which the tests use to assert that a file does not exist; an emptied
// file gives 0.
off_t sizeOf(const std::string& file) {
  struct stat st;
  return ::stat(file.c_str(), &st) == 0 ? st.st_size : -1;
}

// Overwrites [from, to) of file with one byte value.
void overwrite(const std::string& file, size_t from, size_t to, unsigned char byte) {
  // Opened without O_CREAT or O_TRUNC: the bytes outside the range and the file's length stay, and
  // a missing file is a test failure instead of a new file.
  const int fd = ::open(file.c_str(), O_WRONLY);
  // A failed ASSERT returns from this helper only; the calling test records the failure and goes
  // on.
  ASSERT_GE(fd, 0) << file;
  const std::string bytes(to - from, static_cast<char>(byte));
  ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(from)),
            static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

// Changes the file in place, with no zebcfg child running on it. The size check also guarantees
// that the range for TreePages is not empty: with a size below 12288, to - from in overwrite would
// wrap around.
void damage(const std::string& file, Damage d) {
  const off_t size = sizeOf(file);
  ASSERT_GT(size, static_cast<off_t>(kMetaPages * kPage)) << file;
  switch (d) {
    case Damage::TreePages:
      // Every page after the meta pages: the tree of sub-databases, their
      // pages and the free list.
      overwrite(file, kMetaPages * kPage, static_cast<size_t>(size), 0xA5);
      break;
    case Damage::MetaPages:
      overwrite(file, 0, kMetaPages * kPage, 0x5A);
      break;
    case Damage::Emptied:
      // The file stays in place with length 0, which is a different case from a missing store.
      ASSERT_EQ(::truncate(file.c_str(), 0), 0);
      break;
  }
}

// A store that holds more sub-databases than the limit (written before it
// held, by several processes of an earlier version): check, reads and a
// backup read every table; a new sub-database is refused.
TEST(ManyTables, CheckReadsAndBackupServeAStoreHoldingMoreTablesThanTheLimit) {
  const Profile p = Profile::fresh("tables");
  ASSERT_EQ(run(p, {"set", "app", "color", "blue"}).status, 0);
  ASSERT_NO_FATAL_FAILURE(zebtest::plantTables(p.priorityDbDir(), 400));
  Result r = run(p, {"check"});
  EXPECT_EQ(r.status, 0) << describe(r);
  EXPECT_TRUE(contains(r.out, "whole: ")) << r.out;  // the planted ones, the host's and the SDK's own
  r = run(p, {"get", "app", "color"});
  EXPECT_EQ(r.status, 0) << describe(r);
  EXPECT_EQ(r.out, "blue\n");
  r = run(p, {"get", "p399", "k"});
  EXPECT_EQ(r.out, "v\n") << describe(r);
  r = run(p, {"backup"});
  EXPECT_EQ(r.status, 0) << describe(r);
  r = run(p, {"set", "new", "k", "v"});
  EXPECT_NE(r.status, 0) << describe(r);
  r = run(p, {"set", "app", "color", "green"});
  EXPECT_EQ(r.status, 0) << describe(r);
}

// A profile whose store holds two sub-databases and a verified backup.
class DamagedStore : public ::testing::TestWithParam<Damage> {
 protected:
  void SetUp() override {
    ASSERT_EQ(run(p_, {"set", "app", "color", "blue"}).status, 0);
    ASSERT_EQ(run(p_, {"set", "app", "size", "12"}).status, 0);
    ASSERT_EQ(run(p_, {"set", "other", "k", "v"}).status, 0);
    const Result b = run(p_, {"backup"});
    ASSERT_EQ(b.status, 0) << describe(b);
#if !defined(_WIN32)  // under Wine a backup's copy gets the map's whole size when made
    ASSERT_EQ(sizeOf(backupFile()), sizeOf(dataFile()));
#endif
  }
  std::string dataFile() const {
    return inFolder(p_.priorityDbDir(), "mdbx.dat");
  }
  std::string backupFile() const {
    return inFolder(p_.configHome(), "halvorn/studio9/zebsdkbak/bak/mdbx.dat");
  }
  const Profile p_ = Profile::fresh("damaged");
};

TEST_P(DamagedStore, ListingsAndExportsOfADamagedStoreFailWithTheReason) {
  damage(dataFile(), GetParam());
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"export"}, {"subdbs"}, {"keys", "app"}, {"get", "app", "color"}}) {
    const Result r = run(p_, args);
    EXPECT_EQ(r.status, 3) << nameOf(GetParam()) << ": " << args[0] << "\n" << describe(r);
    EXPECT_EQ(r.out, "") << args[0];
    EXPECT_TRUE(contains(r.err, "zebcfg: " + args[0] + ": refused: ")) << r.err;
  }
  const Result info = run(p_, {"info"});
  EXPECT_EQ(info.status, 3) << describe(info);
  EXPECT_TRUE(contains(info.err, "zebcfg: info: refused: the store is not open")) << info.err;
  if (GetParam() != Damage::Emptied) {
    EXPECT_TRUE(contains(info.out, "store:             not open")) << info.out;
    // Why: the opening's outcome and the engine's code by name.
    EXPECT_TRUE(contains(info.err, "bOpen=0")) << info.err;
    EXPECT_TRUE(contains(info.err, "MDBX_")) << info.err;
  } else {
    // Refused before the SDK could start a new, empty store in its place.
    EXPECT_TRUE(contains(info.err, "is empty")) << info.err;
    EXPECT_EQ(sizeOf(dataFile()), 0);
  }
}

TEST_P(DamagedStore, CheckFindsTheDamageAndRestorePutsTheBackupBack) {
  Result r = run(p_, {"check"});
  ASSERT_EQ(r.status, 0) << describe(r);
  EXPECT_TRUE(contains(r.out, "\"app\": 2 pairs\n")) << r.out;
  EXPECT_TRUE(contains(r.out, "\"other\": 1 pair\n")) << r.out;

  damage(dataFile(), GetParam());
  const std::string damagedBytes = readBytes(dataFile());
  r = run(p_, {"check"});
  EXPECT_EQ(r.status, 3) << nameOf(GetParam()) << "\n" << describe(r);
  EXPECT_TRUE(contains(r.err, "zebcfg: check: " + p_.priorityDbDir() + ": ")) << r.err;
  if (GetParam() != Damage::Emptied) {
    EXPECT_TRUE(contains(r.err, "(MDBX_")) << r.err;
  }
  EXPECT_EQ(readBytes(dataFile()), damagedBytes) << "check must not change the store";

  r = run(p_, {"check", "--file", backupFile()});
  EXPECT_EQ(r.status, 0) << describe(r);
  EXPECT_TRUE(contains(r.out, "whole: 3 sub-databases, 4 pairs")) << r.out;

  r = run(p_, {"backups"});
  EXPECT_EQ(r.status, 0) << describe(r);
  EXPECT_TRUE(contains(r.out, "bak\n  path:    " + backupFile() + "\n")) << r.out;
  EXPECT_TRUE(contains(r.out, "  holds:   3 sub-databases, 4 pairs\n  check:   passes\n")) << r.out;

  r = run(p_, {"restore"});
  ASSERT_EQ(r.status, 0) << describe(r);
  EXPECT_TRUE(contains(r.out, "restored bak (" + backupFile() + ")")) << r.out;
  EXPECT_TRUE(contains(r.out, "check of the result: whole, 3 sub-databases, 4 pairs")) << r.out;
  // The replaced file is kept aside, byte for byte, where the SDK keeps it.
  const std::string aside = p_.priorityDbDir() + ".failed";
  EXPECT_EQ(readBytes(aside), damagedBytes);
  EXPECT_EQ(run(p_, {"get", "app", "color"}).out, "blue\n");
  EXPECT_EQ(run(p_, {"check"}).status, 0);

  // The set-aside copy is listed as a generation and fails its check.
  r = run(p_, {"backups"});
  EXPECT_TRUE(contains(r.out, "failed\n  path:    " + aside + "\n")) << r.out;
  EXPECT_TRUE(contains(r.out, "  check:   fails: ")) << r.out;
}

// Both TEST_P bodies run once for each value, which makes six tests.
INSTANTIATE_TEST_SUITE_P(Kinds, DamagedStore,
                         ::testing::Values(Damage::TreePages, Damage::MetaPages, Damage::Emptied));

TEST(ZebcfgRepair, DamageInsideOneSubDatabaseIsFoundAndNeverExportedAsWhole) {
  const Profile p = Profile::fresh();
  nlohmann::json big = nlohmann::json::object();
  for (int i = 0; i < 3000; ++i) big["key" + std::to_string(10000 + i)] = std::string(100, 'v');
  const std::string doc = p.root() + "/big.json";
  writeBytes(doc,
             nlohmann::json{{"format", "zebcfg-export"}, {"version", 1}, {"subdbs", {{"big", big}}}}.dump());
  ASSERT_EQ(run(p, {"import", doc}).status, 0);
  ASSERT_EQ(run(p, {"set", "small", "k", "v"}).status, 0);

  // The leaf pages that hold one key in the middle (and any older copy).
  const std::string data = p.priorityDbDir() + "/mdbx.dat";
  const std::string bytes = readBytes(data);
  size_t hits = 0;
  for (size_t at = bytes.find("key11500"); at != std::string::npos;
       at = bytes.find("key11500", at + 1), ++hits) {
    const size_t page = at / kPage * kPage;
    ASSERT_GE(page, kMetaPages * kPage);
    overwrite(data, page, page + kPage, 0xA5);
  }
  ASSERT_GT(hits, 0u);

  Result r = run(p, {"check"});
  EXPECT_EQ(r.status, 3) << describe(r);
  EXPECT_TRUE(contains(r.out, "\"big\": ")) << r.out;
  EXPECT_TRUE(contains(r.out, "pairs read, then damage: ")) << r.out;
  EXPECT_TRUE(contains(r.out, "\"small\": 1 pair\n")) << "the other sub-databases are still read\n" << r.out;
  EXPECT_TRUE(contains(r.err, "damaged: sub-database \"big\" after ")) << r.err;
  for (const std::vector<std::string>& args : {std::vector<std::string>{"export"}, {"keys", "big"}}) {
    r = run(p, args);
    EXPECT_EQ(r.status, 3) << args[0] << "\n" << describe(r);
    EXPECT_TRUE(contains(r.err, "(MDBX_")) << r.err;
  }
}

TEST(ZebcfgRepair, RestoreRefusesWhileAnotherProcessHasTheStoreOpen) {
  const Profile p = Profile::fresh();
  ASSERT_EQ(run(p, {"set", "app", "k", "v"}).status, 0);
  ASSERT_EQ(run(p, {"backup"}).status, 0);
  ASSERT_EQ(run(p, {"set", "app", "k", "newer"}).status, 0);
  const std::string data = p.priorityDbDir() + "/mdbx.dat";

  // Another process with the store open holds the engine's locks.
  Running holder(p, {"--linger", "60", "subdbs"});
  // It has the store open once it has listed it.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!contains(holder.outSoFar(), "app\n")) {
    ASSERT_LT(std::chrono::steady_clock::now(), until) << holder.errSoFar();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  Result r = run(p, {"restore", "bak"});
  EXPECT_EQ(r.status, 3);
  EXPECT_TRUE(contains(r.err, "lock on " + p.priorityDbDir() + "/mdbx.")) << r.err;
  EXPECT_TRUE(contains(r.err, "nothing was changed")) << r.err;
  EXPECT_EQ(sizeOf(p.priorityDbDir() + ".failed"), -1);
  // check reads beside it without disturbing it.
  EXPECT_EQ(run(p, {"check"}).status, 0);

  // A process holding the recovery lock (opening or recovering the folder).
  const std::string lockFile = p.priorityDbDir() + ".recovery.lock";
  const int fd = ::open(lockFile.c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  struct flock fl {};
  fl.l_type = F_RDLCK;
  fl.l_whence = SEEK_SET;
  ASSERT_EQ(::fcntl(fd, F_OFD_SETLK, &fl), 0);
  r = run(p, {"restore", "bak"});
  EXPECT_EQ(r.status, 4) << describe(r);
  EXPECT_TRUE(contains(r.err, "recovery lock " + lockFile)) << r.err;
  ::close(fd);
}

TEST(ZebcfgRepair, RestoreOfAStoppedHolderIsRefusedAndSucceedsOnceItIsGone) {
  const Profile p = Profile::fresh();
  ASSERT_EQ(run(p, {"set", "app", "k", "old"}).status, 0);
  ASSERT_EQ(run(p, {"backup"}).status, 0);
  ASSERT_EQ(run(p, {"set", "app", "k", "new"}).status, 0);
  {
    Running holder(p, {"watch", "app", "--interval", "50"});
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Stopped once the watch has the store open (stopped in the middle of
    // its open, it would keep every other process from opening).
    while (!contains(holder.errSoFar(), "zebcfg: watching")) {
      ASSERT_LT(std::chrono::steady_clock::now(), until) << holder.errSoFar();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    Result r = run(p, {"restore", "bak"});
    EXPECT_EQ(r.status, 3) << describe(r);
    EXPECT_TRUE(contains(r.err, "open in another process")) << r.err;
    ASSERT_EQ(::kill(holder.pid(), SIGSTOP), 0);
    r = run(p, {"restore", "bak"});
    EXPECT_EQ(r.status, 3) << describe(r);
    EXPECT_TRUE(contains(r.err, "open in another process")) << r.err;
    EXPECT_EQ(run(p, {"get", "app", "k"}).out, "new\n");
  }
  // The holder was killed: the kernel dropped its locks.
  const Result r = run(p, {"restore", "bak"});
  EXPECT_EQ(r.status, 0) << describe(r);
  EXPECT_EQ(run(p, {"get", "app", "k"}).out, "old\n");
}

// Each restore keeps the file it replaces; a later restore never overwrites
// or removes what an earlier one kept, which may hold writes no backup has.
TEST(ZebcfgRepair, ARestoreNeverDestroysTheFileAnEarlierRestoreKept) {
  const Profile p = Profile::fresh();
  ASSERT_EQ(run(p, {"set", "app", "k", "backed up"}).status, 0);
  ASSERT_EQ(run(p, {"backup"}).status, 0);
  const std::string base = p.priorityDbDir() + ".failed";
  // Two rounds: a key written after the backup, then a restore that replaces
  // the store holding it.
  std::vector<std::string> keptFiles;
  for (const char* late : {"first late write", "second late write"}) {
    ASSERT_EQ(run(p, {"set", "app", "late", late}).status, 0);
    const Result r = run(p, {"restore", "bak"});
    ASSERT_EQ(r.status, 0) << describe(r);
    const std::string marker = "the replaced data file is kept at ";
    const size_t at = r.out.find(marker);
    ASSERT_NE(at, std::string::npos) << r.out;
    const std::string kept = r.out.substr(at + marker.size(), r.out.find('\n', at) - at - marker.size());
    EXPECT_EQ(kept.rfind(base, 0), 0u) << kept;
    keptFiles.push_back(kept);
  }
  ASSERT_EQ(keptFiles.size(), 2u);
  EXPECT_EQ(keptFiles[0], base) << "the first kept file takes the plain name";
  EXPECT_NE(keptFiles[1], keptFiles[0]);
  // Both kept files still give the write only they hold.
  EXPECT_EQ(run(p, {"get", "--file", keptFiles[0], "app", "late"}).out, "first late write\n");
  EXPECT_EQ(run(p, {"get", "--file", keptFiles[1], "app", "late"}).out, "second late write\n");
  EXPECT_EQ(run(p, {"get", "app", "late"}).out, "") << "the restored store is the backup's";
  // Both are listed as copies a restore could use.
  const Result listed = run(p, {"backups"});
  for (const auto& kept : keptFiles)
    EXPECT_TRUE(contains(listed.out, "  path:    " + kept + "\n")) << listed.out;
}

TEST(ZebcfgRepair, RestoreRefusesACopyThatFailsCheck) {
  const Profile p = Profile::fresh();
  ASSERT_EQ(run(p, {"set", "app", "k", "v"}).status, 0);
  const std::string bad = p.root() + "/bad.dat";
  writeBytes(bad, std::string(16 * kPage, 'x'));
  const std::string before = readBytes(p.priorityDbDir() + "/mdbx.dat");
  Result r = run(p, {"restore", "--file", bad});
  EXPECT_EQ(r.status, 3) << describe(r);
  EXPECT_TRUE(contains(r.err, "does not pass check")) << r.err;
  EXPECT_EQ(readBytes(p.priorityDbDir() + "/mdbx.dat"), before);
  r = run(p, {"restore", "no-such-generation"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(contains(r.err, "no backup generation named 'no-such-generation'")) << r.err;
  r = run(p, {"restore"});
  EXPECT_EQ(r.status, 1) << "no backup at all";
  EXPECT_TRUE(contains(r.err, "there is no backup of this user's store")) << r.err;
  // Copies that are there but all fail check are not none.
  const std::string suiteBak = p.configHome() + "/halvorn/studio9/zebsdkbak/bak";
  std::filesystem::create_directories(suiteBak);
  writeBytes(suiteBak + "/mdbx.dat", std::string(16 * kPage, 'x'));
  r = run(p, {"restore"});
  EXPECT_EQ(r.status, 3) << describe(r);
  EXPECT_TRUE(contains(r.err, "no backup passes check")) << r.err;
}

// The backup says "blue" and the live store "red", so each answer shows which of the two files was
// read.
TEST(ZebcfgRepair, DataFileReadersWorkOnABackupWithoutTouchingIt) {
  const Profile p = Profile::fresh();
  ASSERT_EQ(run(p, {"set", "app", "color", "blue"}).status, 0);
  ASSERT_EQ(run(p, {"backup"}).status, 0);
  ASSERT_EQ(run(p, {"set", "app", "color", "red"}).status, 0);
  const std::string backupDir = p.configHome() + "/halvorn/studio9/zebsdkbak/bak";
  const std::string file = backupDir + "/mdbx.dat";
  const std::string bytes = readBytes(file);
  EXPECT_EQ(run(p, {"get", "--file", file, "app", "color"}).out, "blue\n");
  EXPECT_EQ(run(p, {"keys", "--file", file, "app"}).out, "color\n");
  // "app" is named twice on purpose; the comparison below expects it once, and no other
  // sub-database beside it.
  const Result e = run(p, {"export", "--file", file, "app", "app"});
  ASSERT_EQ(e.status, 0) << describe(e);
  EXPECT_EQ(nlohmann::json::parse(e.out)["subdbs"], nlohmann::json::parse(R"({"app": {"color": "blue"}})"));
  Result r = run(p, {"get", "--file", file, "app", "missing"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(contains(r.err, "no value for key \"missing\"")) << r.err;
  // Nothing was written beside the backup: no lock file, same bytes.
  EXPECT_EQ(readBytes(file), bytes);
  // Opening an MDBX store normally creates this lock file beside it; -1 means that there is none.
  EXPECT_EQ(sizeOf(backupDir + "/mdbx.lck"), -1);
  EXPECT_EQ(run(p, {"get", "app", "color"}).out, "red\n");
}

TEST(ZebcfgRepair, AStoreInAFolderThisUserMayNotWriteIsReadReadOnly) {
  const Profile p = Profile::fresh();
  ASSERT_EQ(run(p, {"set", "app", "k", "v"}).status, 0);
  // The profile belongs to root; another user may read but not write it.
  for (std::string dir = p.priorityDbDir(); dir != "/tmp" && dir.size() > 1;
       dir = dir.substr(0, dir.rfind('/')))
    ::chmod(dir.c_str(), 0755);
  ::chmod((p.priorityDbDir() + "/mdbx.dat").c_str(), 0644);
  ::chmod((p.priorityDbDir() + "/mdbx.lck").c_str(), 0644);
  constexpr unsigned kNobody = 65534;
  const OtherUserExe exe = OtherUserExe::of(ZEBCFG_EXE);
  if (exe.path.empty()) GTEST_SKIP() << "no copy of zebcfg another user can run: " << exe.whyNot;
  Result r = Running(p, {"get", "app", "k"}, ZEBCFG_EXE, "/dev/null", kNobody).wait();
  EXPECT_EQ(r.status, 0) << describe(r);
  EXPECT_EQ(r.out, "v\n");
  EXPECT_TRUE(contains(r.err, "reading the store read-only")) << r.err;
  r = Running(p, {"export", "app"}, ZEBCFG_EXE, "/dev/null", kNobody).wait();
  EXPECT_EQ(r.status, 0) << describe(r);
  r = Running(p, {"set", "app", "k", "w"}, ZEBCFG_EXE, "/dev/null", kNobody).wait();
  EXPECT_EQ(r.status, 3) << "writes still go through the SDK, which may not write here\n" << describe(r);
}

}  // namespace
}  // namespace zebcfgtest
