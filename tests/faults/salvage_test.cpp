// Salvage, not replace: a write acknowledged after the last backup lives in
// the damaged file alone. When the page the damage hit does not hold it, the
// next suite start's repair keeps it (read from the damaged file by the
// checking helper), takes from the backup only the pairs of the page that
// could not be read, says in its log what came from where, and keeps the
// damaged file aside only when something in it could not be salvaged.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>

#include "faults/fault_rig.h"
#include "support/child.h"

namespace faults {
namespace {

namespace fs = std::filesystem;
using zebtest::ChildProcess;

constexpr int kSeeded = 600;
constexpr size_t kPage = 4096;

// args: sub, then key=value pairs. Immediate writes after the last backup,
// acknowledged; the backup time is made fresh so that no backup at exit
// takes them.
ZEBTEST_CHILD(faultsSalvageLateWrites) {
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  zebtest::SettingsStore::instance().set("backuptime", ConfigValue::makeInt64(now.count()));
  Session s;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& pair = args[i];
    const size_t eq = pair.find('=');
    const std::string key = pair.substr(0, eq), value = pair.substr(eq + 1);
    if (s->setValue(args[0].c_str(), key.c_str(), value.c_str(), true, 0))
      zebtest::tellParent(ackLine(args[0], key, value));
  }
  s.close();
  return 0;
}

std::vector<std::string> keptFiles() {
  std::vector<std::string> kept;
  const std::string base = priorityDir() + ".failed";
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(fs::path(priorityDir()).parent_path(), ec))
    if (const std::string name = entry.path().string();
        name.rfind(base, 0) == 0 && name.find(".salvaged") == std::string::npos)
      kept.push_back(name);
  return kept;
}

std::string damagedPage(std::string bytes, size_t page, bool zero) {
  for (size_t i = 0; i < kPage; ++i)
    bytes[page * kPage + i] = zero ? '\0' : static_cast<char>((i * 131 + 7) & 0xff);
  return bytes;
}

// Damages, in the live data file, a page that holds value and none of
// avoid, and that the store reaches (an older copy of a page may sit freed
// in the file): the engine's check then fails.
bool damagePageHolding(const std::string& value, bool zero, const std::vector<std::string>& avoid) {
  const std::string file = dataFile(priorityDir());
  const std::string pristine = readBytes(file);
  for (size_t at = pristine.find(value); at != std::string::npos; at = pristine.find(value, at + 1)) {
    const size_t page = at / kPage;
    const std::string hit = pristine.substr(page * kPage, kPage);
    if (std::any_of(avoid.begin(), avoid.end(),
                    [&](const std::string& text) { return hit.find(text) != std::string::npos; }))
      continue;
    writeBytes(file, damagedPage(pristine, page, zero));
    if (engineCheck(priorityDir()) != 0) return true;
  }
  writeBytes(file, pristine);
  return false;
}

struct SalvageCase {
  const char* name;
  const char* damagedKey;  // the page holding this key's value is damaged; "" for a meta page
  bool zero;               // zeroed, else random bytes
  // Nothing is lost from the damaged file. Not so with a meta page gone:
  // the two left are one commit apart, so the lost one may have been the
  // newest, and the file is kept.
  bool wholeRead;
};

class SalvageTest : public Row, public ::testing::WithParamInterface<SalvageCase> {};

TEST_P(SalvageTest, LateWritesOnWholePagesSurviveTheRepair) {
  const SalvageCase& sc = GetParam();
  clearStores();
  Oracle oracle;
  ASSERT_NO_FATAL_FAILURE(seedRun("faultsSeed", {"salvage", "A", std::to_string(kSeeded)}, &oracle));
  // After the backup: a new key in the same table, one changed value, a
  // new table. None of them is in any backup.
  const std::string changed = "A_" + std::to_string(kSeeded - 1);
  lastLineOfRun("faultsSalvageLateWrites", {"salvage", "Z_late=after_the_backup", changed + "=changed_late"},
                "tessaro", &oracle);
  lastLineOfRun("faultsSalvageLateWrites", {"salvage_new", "k=in_a_table_the_backup_lacks"}, "tessaro",
                &oracle);
  ASSERT_EQ(oracle.size(), static_cast<size_t>(kSeeded + 2));

  if (*sc.damagedKey != '\0') {
    ASSERT_TRUE(damagePageHolding(std::string("seed_") + sc.damagedKey, sc.zero,
                                  {"after_the_backup", "changed_late", "in_a_table_the_backup_lacks"}))
        << "no reachable page holds " << sc.damagedKey << " and no late write";
  } else {
    // The oldest meta page (its transaction id at 28): the newest commit
    // stays reachable, and the store fails its check all the same.
    const std::string file = dataFile(priorityDir());
    const std::string pristine = readBytes(file);
    auto txnid = [&](size_t i) {
      uint64_t id = 0;
      std::memcpy(&id, pristine.data() + i * kPage + 28, sizeof id);
      return id;
    };
    size_t page = 0;
    for (size_t i = 1; i < 3; ++i)
      if (txnid(i) < txnid(page)) page = i;
    writeBytes(file, damagedPage(pristine, page, sc.zero));
  }

  const Check c = checkKept(oracle);
  EXPECT_TRUE(c.opened);
  EXPECT_EQ(c.lost, 0u) << (c.missing.empty() ? std::string() : c.missing.front()) << "\n" << c.logText();
  EXPECT_TRUE(c.logged("restored by salvage")) << c.logText();
  EXPECT_TRUE(c.logged("pairs from the damaged file")) << c.logText();
  // Kept aside only when something could not be read.
  EXPECT_EQ(keptFiles().size(), sc.wholeRead ? 0u : 1u) << c.logText();
  EXPECT_FALSE(fs::exists(priorityDir() + ".salvage"));
  addFigures(oracle.size(), c.checked, c.lost);
}

INSTANTIATE_TEST_SUITE_P(Damage, SalvageTest,
                         ::testing::Values(SalvageCase{"ZeroedLeaf", "A300", true, false},
                                           SalvageCase{"RandomLeaf", "A300", false, false},
                                           SalvageCase{"RandomMeta", "", false, false}),
                         [](const ::testing::TestParamInfo<SalvageCase>& i) {
                           return std::string(i.param.name);
                         });

// Every start on a store damaged again keeps the damaged file (part of it
// could not be read), but never more than the bound: the oldest salvaged
// one goes first, logged. A kept file that no salvage read (planted here as
// an older one) is never removed.
TEST_F(Row, RepeatedRepairsKeepABoundedNumberOfFiles) {
  clearStores();
  Oracle oracle;
  ASSERT_NO_FATAL_FAILURE(seedRun("faultsSeed", {"salvage", "A", std::to_string(kSeeded)}, &oracle));
  const std::string unread = priorityDir() + ".failed.1";
  writeBytes(unread, "kept before any salvage");
  bool removalLogged = false;
  for (int start = 0; start < 5; ++start) {
    SCOPED_TRACE("start " + std::to_string(start));
    ASSERT_TRUE(damagePageHolding("seed_A300", true, {}));
    const Check c = checkKept(oracle);
    ASSERT_EQ(c.lost, 0u) << c.logText();
    ASSERT_TRUE(c.logged("restored by salvage")) << c.logText();
    removalLogged = removalLogged || c.logged("removed kept file");
    EXPECT_LE(keptFiles().size(), static_cast<size_t>(3)) << c.logText();
    EXPECT_TRUE(exists(unread));
  }
  EXPECT_TRUE(removalLogged);
  EXPECT_EQ(readBytes(unread), "kept before any salvage");
  addFigures(oracle.size(), oracle.size(), 0);
}

// A link planted where a repair builds its salvage (the work folder itself,
// or one inside it) never aims the clean-up at the store it points to: that
// store's files stay, and the start still gets its store.
TEST_F(Row, ALinkAtTheSalvagePlaceNeverAimsTheCleanUpElsewhere) {
  for (const bool inner : {false, true}) {
    SCOPED_TRACE(inner ? "a link inside the work folder" : "the work folder a link");
    clearStores();
    Oracle oracle;
    ASSERT_NO_FATAL_FAILURE(seedRun("faultsSeed", {"salvage", "A", std::to_string(kSeeded)}, &oracle));
    const std::string victim = priorityDir() + ".victim";
    fs::remove_all(victim);
    fs::create_directories(victim);
    writeBytes(victim + "/mdbx.dat", "another store's data");
    writeBytes(victim + "/mdbx.lck", "another store's lock");
    const std::string base = priorityDir() + ".salvage";
    fs::remove_all(base);
    if (inner) {
      fs::create_directory(base);
      fs::permissions(base, fs::perms::owner_all);
      fs::create_directory_symlink(victim, base + "/damaged");
    } else {
      fs::create_directory_symlink(victim, base);
    }
    ASSERT_TRUE(damagePageHolding("seed_A300", true, {}));
    const Check c = checkKept(oracle);
    EXPECT_TRUE(c.opened) << c.logText();
    EXPECT_TRUE(c.logged("salvage folder left alone")) << c.logText();
    EXPECT_EQ(readBytes(victim + "/mdbx.dat"), "another store's data");
    EXPECT_EQ(readBytes(victim + "/mdbx.lck"), "another store's lock");
    fs::remove(base + "/damaged");
    fs::remove_all(base);
    fs::remove_all(victim);
  }
}

}  // namespace
}  // namespace faults
