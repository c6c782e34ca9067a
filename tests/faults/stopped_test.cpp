// A process stopped (SIGSTOP, a debugger, a frozen session) while it holds
// one of the store's locks, and twenty suite programs started meanwhile:
// each must end its start with a store, the live one when the store is
// healthy and the stopped process lets it be shared, else a read-only view
// of the newest good backup whose writes are refused as "recovery in
// progress". Nothing acknowledged may be lost once the stopped process is
// gone. The stopped holders are real processes: one that takes exactly the
// locks a suite process holds at a given point of its start and stops
// itself there, and a real suite program stopped at a random moment of its
// start on a damaged store.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "faults/fault_rig.h"
#include "support/child.h"

namespace faults {
namespace {

using zebtest::ChildProcess;
using Clock = std::chrono::steady_clock;

constexpr int kStarts = 20;
constexpr int kSeeded = 30;

std::string markerFile() {
  return configHome() +
         "/halvorn/tessaro/addons/data/win-i386/zebhub/zebsdkdb/"
         "__#_ZEBSDK_NEW_TESSARO_PROCESS_EXIST_KEY_#__.lock";
}

// args: "<path>|<r or w>" per lock on byte 0 of path. Takes every lock,
// says "held" and stops itself; it is killed at the end.
ZEBTEST_CHILD(faultsLockAndStop) {
  std::vector<int> fds;
  for (const std::string& arg : args) {
    const size_t bar = arg.rfind('|');
    const std::string path = arg.substr(0, bar);
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0600);
    struct flock lock = {};
    lock.l_type = arg.substr(bar + 1) == "w" ? F_WRLCK : F_RDLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 1;
    if (fd < 0 || ::fcntl(fd, F_OFD_SETLK, &lock) != 0) {
      zebtest::tellParent("refused " + arg);
      return 1;
    }
    fds.push_back(fd);
  }
  zebtest::tellParent("held");
  raise(SIGSTOP);
  zebtest::hearParent();
  return 0;
}

// args: prefix. Waits for "go", opens, reads the seeded keys, writes one of
// its own; says "start <ms> <folder> <missing> <wrote> <refused as
// recovery>" and acknowledges its write.
ZEBTEST_CHILD(faultsStartBesideStopped) {
  const std::string prefix = args.at(0);
  zebtest::tellParent("ready");
  if (zebtest::hearParent() != "go") return 1;
  const auto start = Clock::now();
  Session s;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  const char* name = s->getDbName(0);
  int missing = 0;
  for (int i = 0; i < kSeeded; ++i) {
    const std::string key = "seed_" + std::to_string(i);
    zebtest::Buffer b;
    if (!s->getValue("seeded", key.c_str(), b.get(), 0) || b.str() != "seed_seed" + std::to_string(i))
      ++missing;
  }
  const std::string key = prefix + "_w";
  bool wrote = false;
  // Twenty writers collide: a write refused while another holds the writer
  // is tried again for a while.
  for (int attempt = 0; attempt < 400 && !wrote; ++attempt) {
    wrote = s->setValue("beside", key.c_str(), "v", true, 0);
    if (!wrote) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  bool refusedAsRecovery = false;
  for (const zebtest::LogLine& l : zebtest::LogRecorder::instance().lines())
    refusedAsRecovery =
        refusedAsRecovery || l.message.find("write refused: recovery in progress") != std::string::npos;
  if (wrote) zebtest::tellParent(ackLine("beside", key, "v"));
  zebtest::tellParent("start " + std::to_string(ms) + " " + (name && *name ? name : "-") + " " +
                      std::to_string(missing) + " " + (wrote ? "1" : "0") + " " +
                      (refusedAsRecovery ? "1" : "0"));
  s.close();
  return 0;
}

struct Start {
  int64_t ms = -1;
  std::string folder;
  int missing = -1;
  bool wrote = false;
  bool refusedAsRecovery = false;
};

// Seeds kSeeded keys and a backup of them; gives the acknowledgements.
Oracle seedWithBackup() {
  Oracle seeded;
  seedRun("faultsSeed", {"seeded", "seed", std::to_string(kSeeded)}, &seeded);
  EXPECT_EQ(seeded.size(), static_cast<size_t>(kSeeded));
  EXPECT_TRUE(exists(dataFile(suiteBak())));
  return seeded;
}

void damageMeta(const std::string& file) {
  std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
  const std::string garbage(16384, '\xab');
  f.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
}

// Starts kStarts programs together, gathers what each saw and acknowledged.
std::vector<Start> startTogether(const std::string& round, Oracle* acks) {
  const std::string exe = zebtest::exeCopyNamed("tessaro");
  std::vector<ChildProcess> procs;
  for (int p = 0; p < kStarts; ++p)
    procs.push_back(ChildProcess::start("faultsStartBesideStopped", {round + "p" + std::to_string(p)}, exe));
  for (auto& p : procs) EXPECT_EQ(p.readLine(std::chrono::seconds(120)), "ready");
  for (auto& p : procs) p.writeLine("go");
  std::vector<Start> starts;
  for (auto& p : procs) {
    Start st;
    // A hang guard only: the start's own bounds are a few seconds.
    for (std::string line = p.readLine(std::chrono::seconds(60)); !line.empty();
         line = p.readLine(std::chrono::seconds(60))) {
      Key k;
      std::string v;
      if (parseAck(line, &k, &v)) {
        (*acks)[k] = v;
      } else if (line.rfind("start ", 0) == 0) {
        std::istringstream is(line.substr(6));
        int wrote = 0, refused = 0;
        is >> st.ms >> st.folder >> st.missing >> wrote >> refused;
        st.wrote = wrote != 0;
        st.refusedAsRecovery = refused != 0;
      }
    }
    EXPECT_FALSE(p.timedOut()) << "a start hangs beside the stopped process (pid " << p.pid() << ")";
    if (p.timedOut()) p.kill(SIGKILL);
    EXPECT_EQ(p.wait(), 0);
    starts.push_back(st);
  }
  return starts;
}

int64_t slowest(const std::vector<Start>& starts) {
  int64_t ms = 0;
  for (const Start& s : starts) ms = std::max(ms, s.ms);
  return ms;
}

// Where the stopped process stands: the locks it holds there.
enum class Lock { Open, EngineSetUp, RecoveryShared, RecoveryExclusive, Marker };

struct StoppedCase {
  const char* name;
  bool damaged;
  std::vector<Lock> held;
  bool liveStore;  // the live store is opened (else a read-only view of the backup)
};

std::string lockArg(Lock lock) {
  switch (lock) {
    case Lock::Open:
      return priorityDir() + ".open.lock|w";
    case Lock::EngineSetUp:
      return priorityDir() + "/mdbx.lck|w";
    case Lock::RecoveryShared:
      return priorityDir() + ".recovery.lock|r";
    case Lock::RecoveryExclusive:
      return priorityDir() + ".recovery.lock|w";
    case Lock::Marker:
      return markerFile() + "|r";
  }
  return "";
}

class StoppedHolderTest : public Row, public ::testing::WithParamInterface<StoppedCase> {};

TEST_P(StoppedHolderTest, EveryStartGetsAStore) {
  const StoppedCase& sc = GetParam();
  Oracle acks = seedWithBackup();
  ASSERT_FALSE(HasFailure());
  if (sc.damaged) damageMeta(dataFile(priorityDir()));

  std::vector<std::string> lockArgs;
  for (Lock lock : sc.held) lockArgs.push_back(lockArg(lock));
  auto holder = ChildProcess::start("faultsLockAndStop", lockArgs);
  ASSERT_EQ(holder.readLine(), "held");

  const std::vector<Start> starts = startTogether(sc.name, &acks);
  for (const Start& st : starts) {
    SCOPED_TRACE("start of " + std::to_string(st.ms) + " ms on " + st.folder);
    EXPECT_EQ(st.missing, 0) << "a start was left without the seeded keys";
    if (sc.liveStore) {
      EXPECT_EQ(st.folder, priorityDir());
      EXPECT_TRUE(st.wrote) << "a write on the live store failed";
    } else {
      EXPECT_EQ(st.folder, suiteBak()) << "no read-only view of the backup";
      EXPECT_FALSE(st.wrote) << "a write on the view was acknowledged";
      EXPECT_TRUE(st.refusedAsRecovery) << "the refused write does not say why";
    }
  }
  std::fprintf(stderr, "figure: %s: slowest of %d starts beside the stopped holder: %lld ms\n", sc.name,
               kStarts, static_cast<long long>(slowest(starts)));

  holder.kill(SIGKILL);
  holder.wait();
  checkKept(acks);
}

INSTANTIATE_TEST_SUITE_P(
    Stopped, StoppedHolderTest,
    ::testing::Values(
        StoppedCase{"HoldingTheOpenLock", false, {Lock::Marker, Lock::RecoveryShared, Lock::Open}, true},
        StoppedCase{"InsideTheEnginesSetUp",
                    false,
                    {Lock::Marker, Lock::RecoveryShared, Lock::Open, Lock::EngineSetUp},
                    false},
        StoppedCase{"RecoveringAHealthyStore", false, {Lock::Marker, Lock::RecoveryExclusive}, false},
        StoppedCase{"RecoveringADamagedStore", true, {Lock::Marker, Lock::RecoveryExclusive}, false},
        StoppedCase{
            "InsideItsOpenOnADamagedStore", true, {Lock::Marker, Lock::RecoveryShared, Lock::Open}, false}),
    [](const ::testing::TestParamInfo<StoppedCase>& param) { return std::string(param.param.name); });

// A real suite program stopped at a random moment of its start on a damaged
// store (before, inside or after its recovery): every start meanwhile gets a
// store, and once it goes on, the store holds everything acknowledged.
class StoppedStartTest : public Row {};

TEST_F(StoppedStartTest, ARealStartStoppedAnywhereBlocksNobody) {
  const Oracle seeded = seedWithBackup();
  ASSERT_FALSE(HasFailure());
  std::mt19937_64 random(seed());
  for (int round = 0; round < 3; ++round) {
    // Each round's writes go with the next round's damage: the backup holds
    // only the seeded keys.
    Oracle acks = seeded;
    damageMeta(dataFile(priorityDir()));
    auto stopped = ChildProcess::start("faultsStartBesideStopped", {"stopped" + std::to_string(round)},
                                       zebtest::exeCopyNamed("tessaro"));
    ASSERT_EQ(stopped.readLine(std::chrono::seconds(120)), "ready");
    stopped.writeLine("go");
    std::this_thread::sleep_for(std::chrono::milliseconds(random() % 400));
    stopped.kill(SIGSTOP);
    const std::vector<Start> starts = startTogether("r" + std::to_string(round), &acks);
    for (const Start& st : starts) {
      EXPECT_EQ(st.missing, 0) << "a start was left without the seeded keys";
      EXPECT_TRUE(st.folder == priorityDir() || st.folder == suiteBak()) << "no store: " << st.folder;
      if (st.folder == suiteBak()) {
        EXPECT_FALSE(st.wrote) << "a write on the view was acknowledged";
      }
    }
    std::fprintf(stderr, "figure: round %d: slowest of %d starts beside the stopped start: %lld ms\n", round,
                 kStarts, static_cast<long long>(slowest(starts)));
    stopped.kill(SIGCONT);
    for (std::string line = stopped.readLine(std::chrono::seconds(60)); !line.empty();
         line = stopped.readLine(std::chrono::seconds(60))) {
      Key k;
      std::string v;
      if (parseAck(line, &k, &v)) acks[k] = v;
    }
    EXPECT_EQ(stopped.wait(), 0);
    checkKept(acks);
    if (HasFailure()) break;
  }
}

}  // namespace
}  // namespace faults
