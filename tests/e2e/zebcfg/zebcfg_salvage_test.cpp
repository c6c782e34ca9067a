// zebcfg's repairs as the library makes them: check, salvage and restore
// judge through the library's checking helper (meta pages and every page,
// in a process of its own), a repair keeps every pair the damaged file
// still gives and takes from the newest good backup only what could not be
// read, and a damaged backup is passed over for the next good one.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <thread>
#include <vector>

#include "support/page_damage.h"
#include "zebcfg_runner.h"

namespace zebcfgtest {
namespace {

constexpr size_t kPage = 4096;
constexpr size_t kMetaPages = 3;

off_t sizeOf(const std::string& file) {
  struct stat st;
  return ::stat(file.c_str(), &st) == 0 ? st.st_size : -1;
}

void overwrite(const std::string& file, size_t at, const std::string& bytes) {
  const int fd = ::open(file.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0) << file;
  ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(at)),
            static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

std::string randomBytes(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string bytes(n, '\0');
  for (char& c : bytes) c = static_cast<char>(gen() & 0xFF);
  return bytes;
}

// Every leaf page that holds key (and any older copy of it).
void damagePagesHolding(const std::string& file, const std::string& key) {
  ASSERT_GT(zebtest::damagePagesHolding(file, key, '\xA5'), 0) << key;
}

// The line of out that begins with prefix (after its indentation), "" when none.
std::string lineWith(const std::string& out, const std::string& prefix) {
  const size_t at = out.find(prefix);
  if (at == std::string::npos) return "";
  return out.substr(at, out.find('\n', at) - at);
}

std::string backupFolderOf(const Profile& p, const char* name) {
  return p.configHome() + "/halvorn/studio9/zebsdkbak/" + name;
}

enum class Damage { LeafPages, OneMetaPage };

struct Case {
  Damage damage;
  unsigned metaPage;  // for OneMetaPage
  const char* name;
};

// A store of two sub-databases, one spread over many pages, a backup, and
// writes acknowledged after the backup on pages the damage leaves whole.
class ZebcfgSalvage : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    nlohmann::json big = nlohmann::json::object();
    for (int i = 0; i < 3000; ++i) big["key" + std::to_string(10000 + i)] = std::string(100, 'v');
    const std::string doc = p_.root() + "/big.json";
    writeBytes(
        doc, nlohmann::json{{"format", "zebcfg-export"}, {"version", 1}, {"subdbs", {{"big", big}}}}.dump());
    ASSERT_EQ(run(p_, {"import", doc}).status, 0);
    ASSERT_EQ(run(p_, {"set", "small", "k", "backed up"}).status, 0);
    const Result b = run(p_, {"backup"});
    ASSERT_EQ(b.status, 0) << describe(b);
    // Late writes: in no backup, on pages the leaf damage does not touch.
    ASSERT_EQ(run(p_, {"set", "small", "late", "acknowledged after the backup"}).status, 0);
    ASSERT_EQ(run(p_, {"set", "big", "key10001", "changed after the backup"}).status, 0);
    // Two more commits: a damaged newest meta page leaves the late writes
    // in the commit before it.
    ASSERT_EQ(run(p_, {"set", "small", "filler", "1"}).status, 0);
    ASSERT_EQ(run(p_, {"set", "small", "filler", "2"}).status, 0);
  }

  void damage() {
    const Case& c = GetParam();
    if (c.damage == Damage::LeafPages) {
      damagePagesHolding(dataFile(), "key11500");
    } else {
      overwrite(dataFile(), c.metaPage * kPage + 64, randomBytes(kPage - 64, c.metaPage + 7));
    }
  }

  // What survives every repair of this damage.
  void expectRepaired() {
    EXPECT_EQ(run(p_, {"get", "small", "late"}).out, "acknowledged after the backup\n");
    EXPECT_EQ(run(p_, {"get", "small", "k"}).out, "backed up\n");
    EXPECT_EQ(run(p_, {"get", "big", "key10001"}).out, "changed after the backup\n");
    // A key on a damaged page comes from the backup.
    EXPECT_EQ(run(p_, {"get", "big", "key11500"}).out, std::string(100, 'v') + "\n");
    const Result c = run(p_, {"check"});
    EXPECT_EQ(c.status, 0) << describe(c);
    EXPECT_TRUE(contains(c.out, "\"big\": 3000 pairs\n")) << c.out;
  }

  std::string dataFile() const { return p_.priorityDbDir() + "/mdbx.dat"; }
  std::string kept() const { return p_.priorityDbDir() + ".failed"; }
  const Profile p_ = Profile::fresh("salvage");
};

TEST_P(ZebcfgSalvage, CheckFindsItAndTheDryRunSaysWhatWouldComeFromWhere) {
  damage();
  const std::string damaged = readBytes(dataFile());
  Result r = run(p_, {"check"});
  EXPECT_EQ(r.status, 3) << GetParam().name << "\n" << describe(r);
  EXPECT_TRUE(contains(r.err, "zebcfg: check: " + p_.priorityDbDir() + ": damaged: ")) << r.err;

  r = run(p_, {"salvage"});
  ASSERT_EQ(r.status, 0) << describe(r);
  EXPECT_TRUE(contains(r.out, "(dry run: nothing was changed")) << r.out;
  const std::string backup = "bak (" + backupFolderOf(p_, "bak") + "/mdbx.dat)";
  EXPECT_TRUE(contains(r.out, "  from " + backup + ", only where the damaged file gave none: ")) << r.out;
  const std::string small = lineWith(r.out, "\"small\": ");
  EXPECT_TRUE(contains(small, "from the damaged file")) << r.out;
  if (GetParam().damage == Damage::LeafPages) {
    // The whole table from the damaged file; the damaged pages' pairs only
    // from the backup.
    EXPECT_EQ(small, "\"small\": 3 from the damaged file, 0 from the backup") << r.out;
    const std::string big = lineWith(r.out, "\"big\": ");
    EXPECT_TRUE(contains(big, "(not read whole)")) << r.out;
    EXPECT_FALSE(contains(big, " 0 from the backup")) << r.out;
    EXPECT_TRUE(contains(r.out, "the damaged file would be kept beside the folder")) << r.out;
  }
  EXPECT_EQ(readBytes(dataFile()), damaged) << "a dry run changes nothing";
  EXPECT_EQ(sizeOf(kept()), -1);
  EXPECT_FALSE(std::filesystem::exists(p_.priorityDbDir() + ".salvage")) << "its work folder is gone";

  r = run(p_, {"salvage", "--apply"});
  ASSERT_EQ(r.status, 0) << describe(r);
  EXPECT_TRUE(contains(r.out, "check of the result: whole, ")) << r.out;
  expectRepaired();
  if (GetParam().damage == Damage::LeafPages) {
    // Something could not be read: kept, marked salvaged (removable later).
    EXPECT_EQ(readBytes(kept()), damaged);
    EXPECT_TRUE(std::filesystem::exists(kept() + ".salvaged"));
    EXPECT_TRUE(contains(r.out, "what could not be salvaged stays in " + kept())) << r.out;
  }
  r = run(p_, {"salvage"});
  EXPECT_EQ(r.status, 0) << describe(r);
  EXPECT_TRUE(contains(r.out, "is whole: nothing to salvage")) << r.out;
}

TEST_P(ZebcfgSalvage, RestoreSalvagesAndSaysWhatItKeptAndWhichBackupItUsed) {
  damage();
  const Result r = run(p_, {"restore"});
  ASSERT_EQ(r.status, 0) << GetParam().name << "\n" << describe(r);
  const std::string backup = "bak (" + backupFolderOf(p_, "bak") + "/mdbx.dat)";
  EXPECT_TRUE(contains(r.out, "restored by salvage: every pair the damaged file still gives, with " + backup))
      << r.out;
  EXPECT_TRUE(contains(r.out, "  from the damaged file (read through meta page ")) << r.out;
  EXPECT_TRUE(contains(r.out, "check of the result: whole, ")) << r.out;
  expectRepaired();
}

INSTANTIATE_TEST_SUITE_P(Damages, ZebcfgSalvage,
                         ::testing::Values(Case{Damage::LeafPages, 0, "leaf pages"},
                                           Case{Damage::OneMetaPage, 0, "meta page 0"},
                                           Case{Damage::OneMetaPage, 1, "meta page 1"},
                                           Case{Damage::OneMetaPage, 2, "meta page 2"}),
                         [](const ::testing::TestParamInfo<Case>& c) {
                           return std::string(c.param.damage == Damage::LeafPages ? "LeafPages"
                                                                                  : "MetaPage") +
                                  std::to_string(c.param.metaPage);
                         });

// A backup whose one meta page holds random bytes opens, and reads whole
// through the engine: only the helper's judgement of the meta pages finds
// it. The restore passes it over for the older good one and says so.
TEST(ZebcfgRestoreCandidates, ADamagedNewestBackupIsPassedOverForTheNextGoodOne) {
  const Profile p = Profile::fresh("candidates");
  ASSERT_EQ(run(p, {"set", "app", "k", "older"}).status, 0);
  ASSERT_EQ(run(p, {"backup"}).status, 0);
  ASSERT_EQ(run(p, {"set", "app", "k", "newer"}).status, 0);
  ASSERT_EQ(run(p, {"backup"}).status, 0);  // the older copy moves to bak~
  const std::string bak = backupFolderOf(p, "bak") + "/mdbx.dat";
  const std::string previous = backupFolderOf(p, "bak~") + "/mdbx.dat";
  ASSERT_EQ(run(p, {"get", "--file", previous, "app", "k"}).out, "older\n");
  for (unsigned meta = 0; meta < kMetaPages; ++meta) {
    SCOPED_TRACE("meta page " + std::to_string(meta) + " of bak");
    const Profile q = Profile::fresh("candidates");
    std::filesystem::copy(p.root() + "/home", q.root() + "/home", std::filesystem::copy_options::recursive);
    const std::string qBak = backupFolderOf(q, "bak") + "/mdbx.dat";
    overwrite(qBak, meta * kPage + 64, randomBytes(kPage - 64, meta + 11));
    // Every page after the meta pages: nothing to salvage from the live file.
    const std::string live = q.priorityDbDir() + "/mdbx.dat";
    overwrite(live, 0, std::string(kMetaPages * kPage, '\x5A'));

    Result r = run(q, {"check", "--file", qBak});
    EXPECT_EQ(r.status, 3) << describe(r);
    r = run(q, {"backups"});
    EXPECT_TRUE(contains(r.out, "bak\n  path:    " + qBak)) << r.out;
    EXPECT_TRUE(contains(r.out, "  check:   fails: damaged: ")) << r.out;

    r = run(q, {"restore"});
    ASSERT_EQ(r.status, 0) << describe(r);
    EXPECT_TRUE(contains(r.out, "restored bak~ (" + backupFolderOf(q, "bak~") + "/mdbx.dat)\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "  passed over bak (" + qBak + "): fails check: damaged: ")) << r.out;
    EXPECT_TRUE(contains(r.out, "  nothing was salvaged from the damaged file (")) << r.out;
    EXPECT_EQ(run(q, {"get", "app", "k"}).out, "older\n");
    // Named, it is refused; the damaged copy itself is left as it was.
    const std::string damagedBak = readBytes(qBak);
    r = run(q, {"restore", "bak"});
    EXPECT_EQ(r.status, 3) << describe(r);
    EXPECT_TRUE(contains(r.err, "does not pass check")) << r.err;
    EXPECT_EQ(readBytes(qBak), damagedBak);
  }
}

// zebcfg and the SDK library it loads, copied into a folder without the
// checking helper beside the library, started through a script that
// points the loader at the copy.
std::string zebcfgWithoutHelper(const Profile& p) {
  const std::string dir = p.root() + "/nohelper";
  std::filesystem::create_directories(dir);
  std::filesystem::copy_file(ZEBCFG_EXE, dir + "/zebcfg");
  std::filesystem::copy_file(ZEBSDK_LIBRARY, dir + "/" ZEBSDK_LIBRARY_SONAME);
  const std::string script = dir + "/run";
  writeBytes(script, "#!/bin/sh\nLD_LIBRARY_PATH=" + dir + " exec " + dir + "/zebcfg \"$@\"\n");
  ::chmod(script.c_str(), 0755);
  ::chmod((dir + "/zebcfg").c_str(), 0755);
  return script;
}

// The verdict is what the helper writes on its pipe, never its exit
// status: a helper that ends well without a verdict, or crashes, leaves a
// whole store "not whole", and nothing is restored over it.
TEST(ZebcfgHelperVerdict, NoVerdictOrACrashIsNotWhole) {
  const Profile p = Profile::fresh("verdict");
  ASSERT_EQ(run(p, {"set", "app", "k", "v"}).status, 0);
  ASSERT_EQ(run(p, {"backup"}).status, 0);
  const std::string exe = zebcfgWithoutHelper(p);
  const std::string helper = p.root() + "/nohelper/zebsdk/zebsdk-check";
  std::filesystem::create_directories(p.root() + "/nohelper/zebsdk");
  const struct {
    const char* what;
    const char* script;
  } helpers[] = {
      {"exits 0 without a verdict", "#!/bin/sh\nexit 0\n"},
      {"crashes", "#!/bin/sh\nkill -SEGV $$\n"},
      {"writes no verdict line", "#!/bin/sh\nprintf 'wh' >&3\nexit 0\n"},
  };
  for (const auto& h : helpers) {
    SCOPED_TRACE(h.what);
    writeBytes(helper, h.script);
    ::chmod(helper.c_str(), 0755);
    Result r = run(p, {"check"}, exe);
    EXPECT_EQ(r.status, 3) << describe(r);
    EXPECT_TRUE(contains(r.err, "the check ended without a verdict")) << r.err;
    const std::string before = readBytes(p.priorityDbDir() + "/mdbx.dat");
    r = run(p, {"restore"}, exe);
    EXPECT_EQ(r.status, 3) << describe(r);
    EXPECT_TRUE(contains(r.err, "no backup passes check")) << r.err;
    EXPECT_EQ(readBytes(p.priorityDbDir() + "/mdbx.dat"), before);
  }
}

TEST(ZebcfgWithoutHelper, CheckSaysSoRestoreKeepsTheFileWholeAndSalvageRefuses) {
  const Profile p = Profile::fresh("nohelper");
  ASSERT_EQ(run(p, {"set", "app", "k", "backed up"}).status, 0);
  ASSERT_EQ(run(p, {"backup"}).status, 0);
  ASSERT_EQ(run(p, {"set", "app", "late", "v"}).status, 0);
  const std::string exe = zebcfgWithoutHelper(p);

  Result r = run(p, {"check"}, exe);
  EXPECT_EQ(r.status, 0) << describe(r);
  EXPECT_TRUE(contains(r.out, "whole: ")) << r.out;
  EXPECT_TRUE(contains(r.err, "zebsdk/zebsdk-check is missing: only zebcfg's own reading ran")) << r.err;

  damagePagesHolding(p.priorityDbDir() + "/mdbx.dat", "late");
  const std::string damaged = readBytes(p.priorityDbDir() + "/mdbx.dat");
  r = run(p, {"salvage"}, exe);
  EXPECT_EQ(r.status, 3) << describe(r);
  EXPECT_TRUE(contains(r.err, "is missing; a salvage reads the damaged file only through it")) << r.err;
  EXPECT_EQ(readBytes(p.priorityDbDir() + "/mdbx.dat"), damaged);

  r = run(p, {"restore"}, exe);
  ASSERT_EQ(r.status, 0) << describe(r);
  EXPECT_TRUE(contains(r.out, "nothing was salvaged from the damaged file (the checking helper ")) << r.out;
  EXPECT_TRUE(contains(r.out, "the replaced data file is kept at " + p.priorityDbDir() + ".failed")) << r.out;
  // Kept whole and unmarked: nothing of it was salvaged, so it is never removed.
  EXPECT_EQ(readBytes(p.priorityDbDir() + ".failed"), damaged);
  EXPECT_FALSE(std::filesystem::exists(p.priorityDbDir() + ".failed.salvaged"));
  EXPECT_EQ(run(p, {"get", "app", "k"}).out, "backed up\n");
}

// A salvage, dry run or applied, reads and replaces a file only while no
// other process has the store open or is opening or recovering it.
TEST(ZebcfgSalvageProcesses, RefusedWhileAnotherProcessHasTheStoreOpenOrHoldsItsRecoveryLock) {
  const Profile p = Profile::fresh("busy");
  ASSERT_EQ(run(p, {"set", "app", "k", "v"}).status, 0);
  ASSERT_EQ(run(p, {"backup"}).status, 0);
  const std::string data = p.priorityDbDir() + "/mdbx.dat";
  {
    Running holder(p, {"--linger", "60", "subdbs"});
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!contains(holder.outSoFar(), "app\n")) {
      ASSERT_LT(std::chrono::steady_clock::now(), until) << holder.errSoFar();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"salvage"}, {"salvage", "--apply"}}) {
      const std::string before = readBytes(data);
      const Result r = run(p, args);
      EXPECT_EQ(r.status, 3) << describe(r);
      EXPECT_TRUE(contains(r.err, "open in another process")) << r.err;
      EXPECT_TRUE(contains(r.err, "nothing was changed")) << r.err;
      EXPECT_EQ(readBytes(data), before);
    }
  }
  const std::string lockFile = p.priorityDbDir() + ".recovery.lock";
  const int fd = ::open(lockFile.c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  struct flock fl {};
  fl.l_type = F_RDLCK;
  fl.l_whence = SEEK_SET;
  ASSERT_EQ(::fcntl(fd, F_OFD_SETLK, &fl), 0);
  const Result r = run(p, {"salvage", "--apply"});
  EXPECT_EQ(r.status, 4) << describe(r);
  EXPECT_TRUE(contains(r.err, "recovery lock " + lockFile)) << r.err;
  ::close(fd);
}

// Programs started while a salvage runs wait for its recovery lock or give
// up; none reads a half-repaired store or dies, and the salvage either
// repairs the store whole or, with one of them holding it open first,
// changes nothing.
TEST(ZebcfgSalvageProcesses, ProgramsStartedDuringASalvageNeverSeeAHalfRepairedStore) {
  const Profile p = Profile::fresh("during");
  nlohmann::json big = nlohmann::json::object();
  for (int i = 0; i < 3000; ++i) big["key" + std::to_string(10000 + i)] = std::string(100, 'v');
  const std::string doc = p.root() + "/big.json";
  writeBytes(doc,
             nlohmann::json{{"format", "zebcfg-export"}, {"version", 1}, {"subdbs", {{"big", big}}}}.dump());
  ASSERT_EQ(run(p, {"import", doc}).status, 0);
  ASSERT_EQ(run(p, {"backup"}).status, 0);
  ASSERT_EQ(run(p, {"set", "small", "late", "after the backup"}).status, 0);
  const std::string data = p.priorityDbDir() + "/mdbx.dat";
  damagePagesHolding(data, "key11500");
  const std::string damaged = readBytes(data);

  Running salvage(p, {"salvage", "--apply"});
  std::vector<Running> readers;
  for (int i = 0; i < 4; ++i) readers.emplace_back(p, std::vector<std::string>{"get", "small", "late"});
  const Result s = salvage.wait();
  for (auto& reader : readers) {
    const Result r = reader.wait();
    EXPECT_LT(r.status, 128) << "a reader died\n" << describe(r);
    if (r.status == 0) {
      EXPECT_EQ(r.out, "after the backup\n");
    }
  }
  if (s.status == 0) {
    EXPECT_EQ(run(p, {"check"}).status, 0);
    EXPECT_EQ(run(p, {"get", "small", "late"}).out, "after the backup\n");
    EXPECT_EQ(run(p, {"get", "big", "key11500"}).out, std::string(100, 'v') + "\n");
  } else {
    EXPECT_TRUE(s.status == 3 || s.status == 4) << describe(s);
    EXPECT_TRUE(contains(s.err, "nothing was changed")) << s.err;
    EXPECT_EQ(readBytes(data), damaged);
  }
}

// Salvages again and again keep at most the bound of marked files beside
// the folder, the oldest removed first and named; a file kept whole by a
// restore (unmarked) is never removed.
TEST(ZebcfgKeptFiles, RepeatedSalvagesKeepTheBoundedNumberAndNeverAnUnmarkedFile) {
  const Profile p = Profile::fresh("kept");
  nlohmann::json big = nlohmann::json::object();
  for (int i = 0; i < 3000; ++i) big["key" + std::to_string(10000 + i)] = std::string(100, 'v');
  const std::string doc = p.root() + "/big.json";
  writeBytes(doc,
             nlohmann::json{{"format", "zebcfg-export"}, {"version", 1}, {"subdbs", {{"big", big}}}}.dump());
  ASSERT_EQ(run(p, {"import", doc}).status, 0);
  ASSERT_EQ(run(p, {"backup"}).status, 0);
  const std::string data = p.priorityDbDir() + "/mdbx.dat";
  const std::string base = p.priorityDbDir() + ".failed";
  // Kept whole by a restore of a whole store: no mark.
  ASSERT_EQ(run(p, {"restore", "bak"}).status, 0);
  ASSERT_TRUE(std::filesystem::exists(base));
  std::vector<std::string> removedNamed;
  for (int round = 0; round < 5; ++round) {
    damagePagesHolding(data, "key11500");
    const Result r = run(p, {"salvage", "--apply"});
    ASSERT_EQ(r.status, 0) << "round " << round << "\n" << describe(r);
    for (size_t at = r.out.find("removed kept file "); at != std::string::npos;
         at = r.out.find("removed kept file ", at + 1))
      removedNamed.push_back(lineWith(r.out.substr(at), "removed kept file "));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));  // a new name each round
  }
  size_t keptCount = 0;
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(base).parent_path())) {
    const std::string path = entry.path().string();
    if (path.rfind(base, 0) == 0 && path.find(".salvaged") == std::string::npos) ++keptCount;
  }
  EXPECT_TRUE(std::filesystem::exists(base)) << "the unmarked file stays";
  EXPECT_FALSE(std::filesystem::exists(base + ".salvaged"));
  EXPECT_EQ(keptCount, 3u) << "the bound, the unmarked file counted";
  EXPECT_EQ(removedNamed.size(), 3u);
  for (const auto& line : removedNamed)
    EXPECT_TRUE(contains(line, "salvaged; more kept files than the bound")) << line;
  EXPECT_EQ(run(p, {"check"}).status, 0);
}

// The work folder beside the store, "<folder>.salvage", is the repair's
// own: a link planted in its place is removed, and what it points to is
// never emptied.
TEST(ZebcfgSalvageFolder, ALinkInTheWorkFoldersPlaceIsNeverFollowed) {
  const Profile p = Profile::fresh("worklink");
  ASSERT_EQ(run(p, {"set", "app", "k", "v"}).status, 0);
  ASSERT_EQ(run(p, {"backup"}).status, 0);
  const std::string elsewhere = p.root() + "/elsewhere";
  std::filesystem::create_directories(elsewhere + "/damaged");
  writeBytes(elsewhere + "/precious", "keep me");
  writeBytes(elsewhere + "/damaged/mdbx.dat", "keep me too");
  const std::string work = p.priorityDbDir() + ".salvage";
  std::filesystem::create_directory_symlink(elsewhere, work);
  damagePagesHolding(p.priorityDbDir() + "/mdbx.dat", "app");
  const Result r = run(p, {"salvage", "--apply"});
  EXPECT_NE(r.status, 0) << "the damaged list of tables gives nothing to salvage\n" << describe(r);
  EXPECT_EQ(readBytes(elsewhere + "/precious"), "keep me");
  EXPECT_EQ(readBytes(elsewhere + "/damaged/mdbx.dat"), "keep me too");
  EXPECT_FALSE(std::filesystem::is_symlink(work));
}

}  // namespace
}  // namespace zebcfgtest
