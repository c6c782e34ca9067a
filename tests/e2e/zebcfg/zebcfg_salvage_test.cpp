// zebcfg's repairs as the library makes them: check, salvage and restore
// judge through the library's checking helper (meta pages and every page,
// in a process of its own), a repair keeps every pair the damaged file
// still gives and takes from the newest good backup only what could not be
// read, and a damaged backup is passed over for the next good one.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <random>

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
  const std::string bytes = readBytes(file);
  size_t hits = 0;
  for (size_t at = bytes.find(key); at != std::string::npos; at = bytes.find(key, at + 1), ++hits) {
    const size_t page = at / kPage * kPage;
    ASSERT_GE(page, kMetaPages * kPage);
    overwrite(file, page, std::string(kPage, '\xA5'));
  }
  ASSERT_GT(hits, 0u) << key;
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

}  // namespace
}  // namespace zebcfgtest
