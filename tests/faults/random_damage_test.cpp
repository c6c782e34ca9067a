// Damage anywhere: seeded random damage of the shapes disks and stray writes
// make (a flipped bit, a zeroed or random 4 KiB page, a cut, random or zero
// bytes over a meta page) in the data file or in one of the backups, each
// trial followed by two real suite starts that read every key and write
// one. No start may crash or hang, no key a whole copy held may be lost, no
// wrong value may come back as a success, no write acknowledged by the first
// start may be gone after the second, and no good backup may be replaced.
// A bit flipped inside the live file can change a value's or a key's bytes
// where no check can see it (the engine keeps no checksum): those trials
// are counted apart. The figures go to the reliability summary.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "faults/fault_rig.h"
#include "support/child.h"

namespace faults {
namespace {

namespace fs = std::filesystem;
using zebtest::ChildProcess;

constexpr int kPerRun = 40;  // keys per seeding run (two runs)
constexpr size_t kPage = 4096;

// args: trial tag, the number of keys per seeding prefix, the prefixes
// seeded ("AB"), and the tag of the start before (if any). Opens the store,
// reads every seeded key, writes one of its own, and reports
// "read <whole> <missing> <wrong>" and its acknowledgement.
ZEBTEST_CHILD(faultsRandomDamageStart) {
  const std::string tag = args.at(0);
  const int perRun = std::stoi(args.at(1));
  Session s;
  int whole = 0, missing = 0, wrong = 0;
  for (const char p : args.at(2)) {
    const std::string prefix(1, p);
    for (int i = 0; i < perRun; ++i) {
      const std::string key = prefix + "_" + std::to_string(i);
      zebtest::Buffer b;
      if (!s->getValue("damage", key.c_str(), b.get(), 0)) {
        ++missing;
      } else if (b.str() != "seed_" + prefix + std::to_string(i)) {
        ++wrong;
      } else {
        ++whole;
      }
    }
  }
  zebtest::tellParent("read " + std::to_string(whole) + " " + std::to_string(missing) + " " +
                      std::to_string(wrong));
  // Whether the write of the start before this one is there.
  if (args.size() > 3) {
    zebtest::Buffer b;
    const bool there = s->getValue("written", args.at(3).c_str(), b.get(), 0) && b.str() == "w";
    zebtest::tellParent(std::string("earlier ") + (there ? "1" : "0"));
  }
  if (s->setValue("written", tag.c_str(), "w", true, 0)) zebtest::tellParent("wrote " + tag);
  s.close();
  return 0;
}

enum class Shape { Flip, ZeroPage, RandomPage, Cut, RandomMeta, ZeroMeta };
constexpr const char* kShapeNames[] = {"flip", "zero page", "random page", "cut", "random meta", "zero meta"};

struct Figures {
  int trials = 0, crashes = 0, hangs = 0, lostTrials = 0, wrongTrials = 0, earlierLost = 0, replaced = 0;
  int apartTrials = 0;  // flips in the live file: lost or wrong there is counted here
};

void damageFile(const std::string& file, Shape shape, std::mt19937_64& random) {
  std::string bytes = readBytes(file);
  if (bytes.size() < 3 * kPage) return;
  const size_t pages = bytes.size() / kPage;
  auto fill = [&](size_t page, bool zero) {
    for (size_t i = 0; i < kPage; ++i) bytes[page * kPage + i] = zero ? '\0' : static_cast<char>(random());
  };
  switch (shape) {
    case Shape::Flip: {
      const size_t at = random() % bytes.size();
      bytes[at] = static_cast<char>(bytes[at] ^ (1 << (random() % 8)));
      break;
    }
    case Shape::ZeroPage:
      fill(random() % pages, true);
      break;
    case Shape::RandomPage:
      fill(random() % pages, false);
      break;
    case Shape::Cut:
      bytes.resize(random() % bytes.size());
      break;
    case Shape::RandomMeta:
      fill(random() % 3, false);
      break;
    case Shape::ZeroMeta:
      fill(random() % 3, true);
      break;
  }
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

struct StoreCase {
  const char* name;
  int ballastMiB;  // 0: two runs of keys (bak, bak~); else keys, then a run of ballast
  int trials;      // by default
};

class RandomDamageTest : public Row, public ::testing::WithParamInterface<StoreCase> {};

TEST_P(RandomDamageTest, ShapesAnywhereInAnyFile) {
  const StoreCase& sc = GetParam();
  const int trials =
      std::getenv("ZEBFAULTS_DAMAGE_TRIALS") ? std::atoi(std::getenv("ZEBFAULTS_DAMAGE_TRIALS")) : sc.trials;
  const uint64_t runSeed = seed();
  std::printf("random damage (%s): seed %llu, %d trials\n", sc.name, static_cast<unsigned long long>(runSeed),
              trials);
  std::mt19937_64 random(runSeed);
  Oracle acks;  // the rows below read what each file holds, not these
  ASSERT_NO_FATAL_FAILURE(seedRun("faultsSeed", {"damage", "A", std::to_string(kPerRun)}, &acks));
  // The second run rotates the first one's backup to bak~.
  if (sc.ballastMiB == 0) {
    ASSERT_NO_FATAL_FAILURE(seedRun("faultsSeed", {"damage", "B", std::to_string(kPerRun)}, &acks));
  } else {
    ASSERT_NO_FATAL_FAILURE(seedRun("faultsHiddenSeed", {"0", std::to_string(sc.ballastMiB)}, &acks));
  }
  const std::string prefixes = sc.ballastMiB == 0 ? "AB" : "A";
  const std::vector<std::string> files = {dataFile(priorityDir()), dataFile(suiteBak()),
                                          dataFile(suitePrev())};
  std::vector<std::string> pristine;
  for (const auto& f : files) pristine.push_back(readBytes(f));
  ASSERT_FALSE(pristine[0].empty() || pristine[1].empty() || pristine[2].empty());
  const std::string exe = zebtest::exeCopyNamed("tessaro");

  Figures fig;
  uint64_t acknowledged = 0, checked = 0, lost = 0;
  for (int trial = 0; trial < trials; ++trial) {
    clearStores();
    for (size_t i = 0; i < files.size(); ++i) {
      fs::create_directories(fs::path(files[i]).parent_path());
      writeBytes(files[i], pristine[i]);
      ::chmod(files[i].c_str(), 0600);
    }
    // The live file half of the time, else one of the backups.
    const uint64_t pick = random() % 4;
    const size_t target = pick < 2 ? 0 : pick == 2 ? 1 : 2;
    const Shape shape = static_cast<Shape>(random() % std::size(kShapeNames));
    damageFile(files[target], shape, random);
    const std::string damagedBak = readBytes(files[1]);
    const bool apart = target == 0 && shape == Shape::Flip;
    const std::string what = std::string(kShapeNames[static_cast<int>(shape)]) + " in " + files[target];
    SCOPED_TRACE("trial " + std::to_string(trial) + ": " + what);
    ++fig.trials;
    if (apart) ++fig.apartTrials;

    bool trialLost = false, trialWrong = false;
    std::string firstTag;
    for (int start = 0; start < 2; ++start) {
      const std::string tag = "t" + std::to_string(trial) + "s" + std::to_string(start);
      std::vector<std::string> args = {tag, std::to_string(kPerRun), prefixes};
      if (start == 1) args.push_back(firstTag);
      auto c = ChildProcess::start("faultsRandomDamageStart", args, exe);
      bool wrote = false;
      for (;;) {
        const std::string line = c.readLine(std::chrono::seconds(90));
        if (line.empty()) break;
        int whole = 0, missing = 0, wrong = 0;
        if (std::sscanf(line.c_str(), "read %d %d %d", &whole, &missing, &wrong) == 3) {
          checked += static_cast<uint64_t>(whole + missing + wrong);
          if (start == 1) {
            lost += apart ? 0 : static_cast<uint64_t>(missing);
            trialLost = trialLost || missing > 0;
            trialWrong = trialWrong || wrong > 0;
          }
        } else if (line == "earlier 0") {
          if (!apart) ++fig.earlierLost;
          if (!apart) ADD_FAILURE() << "the first start's acknowledged write is gone";
        } else if (line == "wrote " + tag) {
          wrote = true;
          ++acknowledged;
        }
      }
      if (c.timedOut()) {
        ++fig.hangs;
        ADD_FAILURE() << "a start hangs";
        c.kill(SIGKILL);
      }
      const int code = c.wait();
      if (code >= 128) {
        ++fig.crashes;
        ADD_FAILURE() << "a start died of signal " << code - 128;
      }
      firstTag = wrote ? tag : std::string("none");
    }
    if (trialLost) {
      if (!apart) ++fig.lostTrials, ADD_FAILURE() << "keys a whole copy held were lost";
    }
    if (trialWrong) {
      if (!apart) ++fig.wrongTrials, ADD_FAILURE() << "a wrong value was returned as a success";
    }
    if (apart && (trialLost || trialWrong)) {
      std::printf("random damage (%s): trial %d (%s): %s, counted apart\n", sc.name, trial, what.c_str(),
                  trialWrong ? "a changed value read back" : "a key lost");
    }
    // A good backup may be replaced only by a whole copy.
    if (target != 1 && readBytes(files[1]) != damagedBak && engineCheck(suiteBak()) != 0) {
      ++fig.replaced;
      ADD_FAILURE() << "a good backup was replaced by a damaged copy";
    }
    if (HasFailure()) break;  // the first failing trial says enough
  }
  addFigures(acknowledged, checked, lost);
  char line[512];
  std::snprintf(line, sizeof line,
                "random damage, %s store: %d trials (seed %llu): %d host crashes, %d hangs, %d trials losing "
                "keys a whole "
                "copy held, %d returning a wrong value, %d losing an acknowledged write, %d good backups "
                "replaced; %d bit flips in the live file counted apart",
                sc.name, fig.trials, static_cast<unsigned long long>(runSeed), fig.crashes, fig.hangs,
                fig.lostTrials, fig.wrongTrials, fig.earlierLost, fig.replaced, fig.apartTrials);
  std::printf("%s\n", line);
  fs::create_directories(std::string(ZEBFAULTS_FIGURES_DIR) + "/notes");
  std::ofstream(std::string(ZEBFAULTS_FIGURES_DIR) + "/notes/random_damage_" + sc.name + ".txt",
                std::ios::trunc)
      << line << '\n';
}

INSTANTIATE_TEST_SUITE_P(Stores, RandomDamageTest,
                         ::testing::Values(StoreCase{"small", 0, 300}, StoreCase{"big", 7, 100}),
                         [](const ::testing::TestParamInfo<StoreCase>& i) {
                           return std::string(i.param.name);
                         });

}  // namespace
}  // namespace faults
