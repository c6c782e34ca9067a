// Damage the open does not see: only the data pages of one sub-database are
// broken, while the engine's catalogue and "maintable" stay whole, so the
// open and the test write succeed and every read of that sub-database fails.
// A suite process must find it and restore the store from its backups: at
// the open (a small store is read whole), or at the next start once a read
// met the damage (a store too big to read during its open). And a process
// that does no recovery must never create an empty store over a missing or
// empty data file while backups exist: the next suite process restores.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "faults/fault_rig.h"
#include "support/child.h"
#include "support/host_fakes.h"
#include "support/isolation.h"
#include "support/page_damage.h"

namespace faults {
namespace {

using zebtest::ChildProcess;
namespace fs = std::filesystem;

// Values of the damaged sub-database carry this text and nothing else does,
// so the pages that hold it are its data pages.
const std::string kPattern = "<victim-page-pattern-7f3a9c>";

std::string victimValue(int i) {
  return zebtest::patternedValue(i, kPattern, 1800);
}

// args: victims, ballast MiB. Writes the victim sub-database, a few keys
// elsewhere and ballast, then takes a backup; acknowledges what it wrote.
ZEBTEST_CHILD(faultsHiddenSeed) {
  const int victims = std::stoi(args.at(0));
  const int ballastMiB = std::stoi(args.at(1));
  Session s;
  for (int i = 0; i < 20; ++i) {
    const std::string k = "o_" + std::to_string(i), v = "other" + std::to_string(i);
    if (s->setValue("other", k.c_str(), v.c_str(), true, 0)) zebtest::tellParent(ackLine("other", k, v));
  }
  const std::string ballast(1u << 20, 'b');
  for (int i = 0; i < ballastMiB; ++i)
    s->setValue("ballast", ("b" + std::to_string(i)).c_str(), ballast.c_str(), true, 0);
  // The victim last, in one transaction: no page that held the pattern is
  // ever freed and reused by another table, so the damaged pages are the
  // victim's alone.
  zebtest::Configs pairs;
  for (int i = 0; i < victims; ++i)
    pairs.setValue(("v_" + std::to_string(i)).c_str(), victimValue(i).c_str());
  if (s->multiWrite("victim", &pairs, true, 0)) {
    for (int i = 0; i < victims; ++i)
      zebtest::tellParent(ackLine("victim", "v_" + std::to_string(i), "-" + std::to_string(i)));
  }
  s->backupNow();
  zebtest::tellParent("backed");
  return 0;
}

// Overwrites every page of the data file that holds the pattern; gives the
// number of pages damaged.
int damageVictimPages(const std::string& file) {
  return zebtest::damagePagesHolding(file, kPattern, '\xa5');
}

// Reads one victim key in a process of exeName and ends: the read that meets
// the damage.
ZEBTEST_CHILD(faultsHiddenRead) {
  Session s;
  zebtest::Buffer b;
  const bool read = s->getValue("victim", "v_0", b.get(), 0);
  zebtest::tellParent(std::string("read ") + (read ? "1" : "0"));
  return 0;
}

Oracle expand(const Oracle& acks) {
  Oracle o;
  for (const auto& [k, v] : acks) o[k] = k.sub == "victim" ? victimValue(std::stoi(v.substr(1))) : v;
  return o;
}

// Seeds victims and ballast through a suite process that ends with a backup (see
// faultsHiddenSeed); acks gets what it acknowledged.
void seedBackedUp(const std::string& victims, const std::string& ballastMiB, Oracle* acks) {
  ASSERT_EQ(lastLineOfRun("faultsHiddenSeed", {victims, ballastMiB}, "tessaro", acks), "backed");
}

// Checks the store as the suite sees it against the acknowledged values.
Check checkExpandedKept(const Oracle& acks) {
  return checkKept(expand(acks));
}

class HiddenDamageTest : public Row {};

// A small store: the suite process's open reads every table and restores.
TEST_F(HiddenDamageTest, FoundAtTheOpenAndRestored) {
  Oracle acks;
  ASSERT_NO_FATAL_FAILURE(seedBackedUp("300", "0", &acks));
  const std::string bak = readBytes(dataFile(suiteBak()));
  ASSERT_FALSE(bak.empty());
  ASSERT_GT(damageVictimPages(dataFile(priorityDir())), 10);
  ASSERT_NE(engineCheck(priorityDir()), 0) << "the damage is not real";

  const Check check = checkExpandedKept(acks);
  EXPECT_TRUE(check.opened) << check.logText();
  EXPECT_TRUE(check.logged("store damaged")) << check.logText();
  EXPECT_TRUE(recoveryLogged(check)) << check.logText();
  EXPECT_EQ(engineCheck(priorityDir()), 0);
  EXPECT_TRUE(readBytes(dataFile(suiteBak())) == bak) << "the backup must not change";
}

// A store of 9 MiB, too big for the open to read in the host, is checked
// by the helper during the open: the first read already gets the backup's
// value (before: the read failed and only the next start restored).
TEST_F(HiddenDamageTest, CheckedByTheHelperAtTheOpenAndRestored) {
  Oracle acks;
  ASSERT_NO_FATAL_FAILURE(seedBackedUp("300", "8", &acks));
  ASSERT_GT(fileSize(dataFile(priorityDir())), 2u << 20);
  ASSERT_LT(fileSize(dataFile(priorityDir())), 16u << 20);
  ASSERT_GT(damageVictimPages(dataFile(priorityDir())), 10);

  auto reader = ChildProcess::start("faultsHiddenRead", {}, zebtest::exeCopyNamed("tessaro"));
  EXPECT_EQ(reader.readLine(), "read 1") << "the damage was not found before the first read";
  EXPECT_EQ(reader.wait(), 0);
  const Check check = checkExpandedKept(acks);
  EXPECT_TRUE(check.opened) << check.logText();
  EXPECT_EQ(engineCheck(priorityDir()), 0);
}

// A store too big to check during its open: a read that meets the damage
// marks it, and the next suite start restores.
TEST_F(HiddenDamageTest, MarkedByAReadAndRestoredAtTheNextStart) {
  Oracle acks;
  ASSERT_NO_FATAL_FAILURE(seedBackedUp("300", "18", &acks));
  ASSERT_GT(fileSize(dataFile(priorityDir())), 16u << 20);
  ASSERT_GT(damageVictimPages(dataFile(priorityDir())), 10);

  auto reader = ChildProcess::start("faultsHiddenRead", {}, zebtest::exeCopyNamed("tessaro"));
  EXPECT_EQ(reader.readLine(), "read 0") << "the damage is not seen by a read";
  EXPECT_EQ(reader.wait(), 0) << "a read of a damaged page must not kill the host";

  const Check check = checkExpandedKept(acks);
  EXPECT_TRUE(check.opened) << check.logText();
  EXPECT_TRUE(recoveryLogged(check)) << check.logText();
  EXPECT_EQ(engineCheck(priorityDir()), 0);
}

// The store and both backups damaged inside (each opens and passes a test
// write): the damaged backups are never restored, so one start keeps the
// damaged store aside and the starts after it keep nothing more (before:
// every start restored a damaged backup and kept one more full copy).
TEST_F(HiddenDamageTest, DamagedBackupsAreNeverRestoredSoStartsKeepNoMoreCopies) {
  Oracle acks;
  ASSERT_NO_FATAL_FAILURE(seedBackedUp("300", "0", &acks));
  ASSERT_NO_FATAL_FAILURE(seedBackedUp("300", "0", &acks));  // a second run: bak~ is the first one's
  for (const std::string& file : {dataFile(priorityDir()), dataFile(suiteBak()), dataFile(suitePrev())})
    ASSERT_GT(damageVictimPages(file), 10) << file;
  const std::string bak = readBytes(dataFile(suiteBak())), prev = readBytes(dataFile(suitePrev()));
  auto keptFiles = [] {
    size_t n = 0;
    const std::string base = priorityDir() + ".failed";
    for (const auto& entry : fs::directory_iterator(fs::path(priorityDir()).parent_path()))
      if (const std::string name = entry.path().string();
          name.rfind(base, 0) == 0 && name.find(".salvaged") == std::string::npos)
        ++n;  // a kept copy, not the mark that its pairs were salvaged
    return n;
  };
  for (int start = 0; start < 4; ++start) {
    SCOPED_TRACE(start);
    const Check c = checkStore(Oracle{});
    EXPECT_TRUE(c.opened) << c.logText();
    if (start == 0) {
      EXPECT_TRUE(c.logged("passed over")) << c.logText();
    }
    EXPECT_EQ(keptFiles(), 1u) << c.logText();
  }
  EXPECT_TRUE(readBytes(dataFile(suiteBak())) == bak) << "a backup must not change";
  EXPECT_TRUE(readBytes(dataFile(suitePrev())) == prev) << "a backup must not change";
  EXPECT_EQ(engineCheck(priorityDir()), 0);
}

// A process that does no recovery finds the data file emptied or gone while
// the backups exist: it opens nothing (every call fails, one line names the
// backups), changes no file, and the next suite process restores.
ZEBTEST_CHILD(faultsNonSuiteOnLostFile) {
  Session s;
  zebtest::Buffer b;
  const bool read = s->getValue("other", "o_0", b.get(), 0);
  const bool wrote = s->setValue("other", "new", "1", true, 0);
  s->backupNow();
  s->backupNow();
  bool named = false;
  for (const zebtest::LogLine& l : zebtest::LogRecorder::instance().lines())
    named = named || (l.message.find("backups of the store exist") != std::string::npos &&
                      l.message.find("zebsdkbak") != std::string::npos);
  zebtest::tellParent(std::string("read ") + (read ? "1" : "0") + " wrote " + (wrote ? "1" : "0") +
                      " named " + (named ? "1" : "0"));
  return 0;
}

struct LostCase {
  const char* name;
  bool remove;  // else emptied
  const char* program;
};

class NonSuiteTest : public Row, public ::testing::WithParamInterface<LostCase> {};

TEST_P(NonSuiteTest, NeverBuriesABackup) {
  Oracle acks;
  ASSERT_NO_FATAL_FAILURE(seedBackedUp("20", "0", &acks));
  const std::string bak = readBytes(dataFile(suiteBak()));
  ASSERT_FALSE(bak.empty());
  if (GetParam().remove) {
    fs::remove(dataFile(priorityDir()));
  } else {
    fs::resize_file(dataFile(priorityDir()), 0);
  }

  auto c = ChildProcess::start("faultsNonSuiteOnLostFile", {}, zebtest::exeCopyNamed(GetParam().program));
  EXPECT_EQ(c.readLine(), "read 0 wrote 0 named 1");
  EXPECT_EQ(c.wait(), 0);
  EXPECT_EQ(fileSize(dataFile(priorityDir())), 0u) << "a fresh store was created over the lost one";
  EXPECT_TRUE(readBytes(dataFile(suiteBak())) == bak) << "the backup must not change";

  const Check check = checkExpandedKept(acks);
  EXPECT_TRUE(recoveryLogged(check)) << check.logText();
}

INSTANTIATE_TEST_SUITE_P(Lost, NonSuiteTest,
                         ::testing::Values(LostCase{"Emptied_zebcfg", false, "zebcfg"},
                                           LostCase{"Removed_notepad", true, "notepad"}),
                         [](const ::testing::TestParamInfo<LostCase>& i) {
                           return std::string(i.param.name);
                         });

}  // namespace
}  // namespace faults

namespace faults {
namespace {

// The cost of the damage scan at the open, measured (not a test: run it with
// --gtest_also_run_disabled_tests --gtest_filter='*ScanCostAtOpen*'). Each
// round opens a suite session on the same store and reports the open's time
// and the scan's share of it (from the scan's log line).
ZEBTEST_CHILD(faultsOpenCost) {
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  zebtest::SettingsStore::instance().set("backuptime", ConfigValue::makeInt64(now.count()));
  const auto start = std::chrono::steady_clock::now();
  Session s;
  const auto openUs =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
  long long scanUs = -1;
  for (const zebtest::LogLine& l : zebtest::LogRecorder::instance().lines()) {
    const size_t at = l.message.find("pairs read in ");
    if (at != std::string::npos) scanUs = std::stoll(l.message.substr(at + 14));
  }
  zebtest::tellParent("cost " + std::to_string(openUs) + " " + std::to_string(scanUs));
  return 0;
}

ZEBTEST_CHILD(faultsCostSeed) {
  const int megabytes = std::stoi(args.at(0));
  Session s;
  const std::string v(2000, 'c');
  for (int t = 0; t < 5; ++t) {
    zebtest::Configs pairs;
    for (int i = 0; i < megabytes * 100; ++i) pairs.setValue(("k" + std::to_string(i)).c_str(), v.c_str());
    s->multiWrite(("table" + std::to_string(t)).c_str(), &pairs, true, 0);
  }
  zebtest::tellParent("seeded");
  return 0;
}

void measureOpen(int megabytes) {
  fs::remove_all(priorityDir());
  fs::remove_all(suiteBackupRoot());
  auto seed =
      ChildProcess::start("faultsCostSeed", {std::to_string(megabytes)}, zebtest::exeCopyNamed("tessaro"));
  ASSERT_EQ(seed.readLine(std::chrono::seconds(120)), "seeded");
  ASSERT_EQ(seed.wait(), 0);
  const uint64_t bytes = fileSize(dataFile(priorityDir()));
  long long open = 0, scan = 0;
  int scanned = 0;
  constexpr int kRounds = 21;
  for (int r = 0; r < kRounds; ++r) {
    auto c = ChildProcess::start("faultsOpenCost", {}, zebtest::exeCopyNamed("tessaro"));
    std::istringstream is(c.readLine().substr(5));
    long long o = 0, s = 0;
    is >> o >> s;
    EXPECT_EQ(c.wait(), 0);
    if (r == 0) continue;  // the first open after the seeding one pays for the page cache
    open += o;
    if (s >= 0) {
      scan += s;
      ++scanned;
    }
  }
  const double mb = static_cast<double>(bytes) / (1 << 20);
  const double openMs = static_cast<double>(open) / 1000.0 / (kRounds - 1),
               scanMs = static_cast<double>(scan) / 1000.0 / (kRounds - 1);
  std::printf(
      "data file %.1f MiB: open %.2f ms, scanned at open in %d of %d rounds, scan %.2f ms (%.3f ms per "
      "MiB); open without the scan %.2f ms\n",
      mb, openMs, scanned, kRounds - 1, scanMs, scanMs / mb, openMs - scanMs);
}

TEST(HiddenDamageCost, DISABLED_ScanCostAtOpen) {
  for (int megabytes : {1, 2, 10}) measureOpen(megabytes);
}

}  // namespace
}  // namespace faults
