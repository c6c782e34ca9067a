// A damaged data file in every form the row table lists: no crash, a clear
// result; a suite process restores from the newest backup that opens and
// takes the test write, with every key of it; any other process leaves the
// files alone. With every backup damaged too, the suite process starts
// empty at its own folder, says so, keeps the failing file aside and deletes
// no backup.
#include <gtest/gtest.h>
#include <iterator>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <string>

#include "faults/fault_rig.h"
#include "support/child.h"

namespace faults {
namespace {

namespace fs = std::filesystem;
using zebtest::ChildProcess;

enum class Damage { Empty, Truncated, ZeroedMeta, Garbage, Text, Directory, MissingWithLock };

constexpr const char* kDamageNames[] = {"Empty", "Truncated", "ZeroedMeta",     "Garbage",
                                        "Text",  "Directory", "MissingWithLock"};
static_assert(std::size(kDamageNames) == static_cast<size_t>(Damage::MissingWithLock) + 1, "a name for each");

const char* name(Damage v) {
  return kDamageNames[static_cast<size_t>(v)];
}

void damage(Damage d, const std::string& file) {
  const uint64_t size = fileSize(file);
  std::string bytes = readBytes(file);
  switch (d) {
    case Damage::Empty:
      fs::resize_file(file, 0);
      break;
    case Damage::Truncated:
      fs::resize_file(file, 5 * 4096 + 1234);
      break;
    case Damage::ZeroedMeta:
      // The engine keeps three meta pages at the start of the file.
      std::fill_n(bytes.begin(), std::min<uint64_t>(size, 3 * 4096), '\0');
      writeBytes(file, bytes);
      break;
    case Damage::Garbage: {
      std::mt19937 rng(7);
      for (char& c : bytes) c = static_cast<char>(rng());
      writeBytes(file, bytes);
      break;
    }
    case Damage::Text:
      writeBytes(file, "this is a letter, not a database\n");
      break;
    case Damage::Directory:
      fs::remove(file);
      fs::create_directory(file);
      break;
    case Damage::MissingWithLock:
      fs::remove(file);
      break;
  }
}

// Two runs of a suite program, each with a backup: bak~ holds the first
// run's keys, bak both runs' keys. The live database holds both too.
struct Seeded {
  Oracle older, newest;
};

Seeded seedWithBackups() {
  Seeded s;
  for (const char* prefix : {"A", "B"}) {
    auto c = ChildProcess::start("faultsSeed", {"damage", prefix, "40"}, zebtest::exeCopyNamed("tessaro"));
    Oracle acks;
    Key k;
    std::string v;
    for (int i = 0; i < 40; ++i) {
      EXPECT_TRUE(parseAck(c.readLine(), &k, &v));
      acks[k] = v;
    }
    EXPECT_EQ(c.readLine(), "backed");
    c.closeStdin();
    EXPECT_EQ(c.wait(), 0);
    s.newest.insert(acks.begin(), acks.end());
    if (std::string(prefix) == "A") s.older = acks;
  }
  EXPECT_TRUE(exists(dataFile(suiteBak())));
  EXPECT_TRUE(exists(dataFile(suitePrev())));
  addFigures(s.newest.size(), 0, 0);
  return s;
}

struct DamageCase {
  Damage damage;
  bool suite;
};

class DamageTest : public Row, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(DamageTest, RestoredBySuiteLeftAloneByOthers) {
  const DamageCase& dc = GetParam();
  const Seeded seeded = seedWithBackups();
  ASSERT_FALSE(HasFailure());
  const std::string live = dataFile(priorityDir());
  ASSERT_TRUE(exists(live) && exists(priorityDir() + "/mdbx.lck"));
  damage(dc.damage, live);
  const bool wasFile = fs::is_regular_file(live);
  const std::string damagedBytes = wasFile ? readBytes(live) : "";
  const std::string bak = readBytes(dataFile(suiteBak())), prev = readBytes(dataFile(suitePrev()));

  const Check c = checkStore(seeded.newest, dc.suite ? "tessaro" : "notepad");
  EXPECT_TRUE(c.logged("initDb end, bOpen=")) << c.logText();
  if (dc.suite) {
    addFigures(0, c.checked, c.lost);
    EXPECT_TRUE(c.opened) << c.logText();
    EXPECT_EQ(c.lost, 0u) << c.logText();
    EXPECT_EQ(c.dbName, priorityDir());
    EXPECT_TRUE(c.logged("resetDbFile success") || c.logged("performRestore success") ||
                dc.damage == Damage::Truncated)
        << c.logText();
    EXPECT_EQ(engineCheck(c.dbName), 0);
  } else {
    // Nothing restored, nothing moved, no backup touched. A missing data
    // file is simply created anew (there was nothing to leave alone).
    EXPECT_FALSE(recoveryLogged(c)) << c.logText();
    EXPECT_FALSE(exists(priorityDir() + ".failed"));
    // An empty file holds nothing either and is created anew, like a missing
    // one.
    const bool nothingThere = dc.damage == Damage::MissingWithLock || dc.damage == Damage::Empty;
    if (!nothingThere && dc.damage != Damage::Truncated) {
      EXPECT_TRUE(c.logged("bOpen=0")) << c.logText();
      EXPECT_FALSE(c.opened);
    }
    if (wasFile && !nothingThere) {
      EXPECT_EQ(readBytes(live), damagedBytes) << "a non-suite process changed the damaged file";
    }
    if (dc.damage == Damage::Directory) {
      EXPECT_TRUE(fs::is_directory(live));
    }
  }
  EXPECT_EQ(readBytes(dataFile(suiteBak())), bak) << "a backup changed";
  EXPECT_EQ(readBytes(dataFile(suitePrev())), prev) << "the previous backup changed";
}

std::vector<DamageCase> damageCases() {
  std::vector<DamageCase> cases;
  for (Damage d : {Damage::Empty, Damage::Truncated, Damage::ZeroedMeta, Damage::Garbage, Damage::Text,
                   Damage::Directory, Damage::MissingWithLock})
    for (bool suite : {true, false}) cases.push_back(DamageCase{d, suite});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Files, DamageTest, ::testing::ValuesIn(damageCases()),
                         [](const ::testing::TestParamInfo<DamageCase>& i) {
                           return std::string(name(i.param.damage)) + (i.param.suite ? "_Suite" : "_Other");
                         });

class BackupDamageTest : public Row {};

// The newest backup is damaged as well: the older one serves, whole.
TEST_F(BackupDamageTest, NewestBackupDamagedOlderOneServes) {
  const Seeded seeded = seedWithBackups();
  ASSERT_FALSE(HasFailure());
  damage(Damage::Garbage, dataFile(priorityDir()));
  damage(Damage::Garbage, dataFile(suiteBak()));
  const Check c = checkStore(seeded.older);
  addFigures(0, c.checked, c.lost);
  EXPECT_TRUE(c.opened) << c.logText();
  EXPECT_EQ(c.lost, 0u) << c.logText();
  EXPECT_TRUE(c.logged("from restore db path=" + suitePrev())) << c.logText();
  EXPECT_TRUE(exists(dataFile(suiteBak()))) << "a damaged backup is kept, not deleted";
  EXPECT_EQ(engineCheck(priorityDir()), 0);
}

// Every backup damaged: an empty database at its own folder, said so in the
// log, the failing data file kept aside, every backup still there.
TEST_F(BackupDamageTest, EveryBackupDamagedStartsEmptyAndKeepsFiles) {
  seedWithBackups();
  ASSERT_FALSE(HasFailure());
  damage(Damage::Garbage, dataFile(priorityDir()));
  damage(Damage::Garbage, dataFile(suiteBak()));
  damage(Damage::Text, dataFile(suitePrev()));
  const std::string live = readBytes(dataFile(priorityDir()));
  const std::string bak = readBytes(dataFile(suiteBak())), prev = readBytes(dataFile(suitePrev()));
  const Check c = checkStore(Oracle{});
  EXPECT_TRUE(c.opened) << c.logText();
  EXPECT_TRUE(c.logged("no backup restored, started empty")) << c.logText();
  EXPECT_TRUE(c.logged("initDb end, bOpen=1")) << c.logText();
  EXPECT_EQ(readBytes(priorityDir() + ".failed"), live) << "the failing data file must be kept aside";
  EXPECT_EQ(readBytes(dataFile(suiteBak())), bak);
  EXPECT_EQ(readBytes(dataFile(suitePrev())), prev);
  EXPECT_EQ(engineCheck(priorityDir()), 0);
}

}  // namespace
}  // namespace faults
