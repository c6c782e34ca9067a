// A writer killed with SIGKILL at random moments, inside the commit's
// system calls, and around a flush: every acknowledged write is there after
// reopening, a merely interrupted writer starts no recovery, and a flushed
// batch is there whole or not at all.
#include <gtest/gtest.h>

#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>

#include "faults/fault_rig.h"
#include "support/child.h"
#include "support/isolation.h"

namespace faults {
namespace {

using zebtest::ChildProcess;

void expectIntact(const Oracle& oracle) {
  const Check c = checkStore(oracle);
  addFigures(0, c.checked, c.lost);
  EXPECT_TRUE(c.opened) << c.logText();
  EXPECT_EQ(c.lost, 0u) << (c.missing.empty() ? "" : c.missing.front());
  EXPECT_FALSE(recoveryLogged(c)) << "an interrupted writer must not start recovery\n" << c.logText();
  EXPECT_EQ(engineCheck(priorityDir()), 0);
}

class KillTest : public Row {};

TEST_F(KillTest, WriterKilledAtRandomMoments) {
  const uint64_t s = seed();
  SCOPED_TRACE("ZEBTEST_SEED=" + std::to_string(s));
  std::mt19937_64 rng(s);
  Oracle oracle;
  for (int round = 0; round < 6; ++round) {
    auto writer = ChildProcess::start("faultsWriter", {"kill", "r" + std::to_string(round), "100000"},
                                      zebtest::exeCopyNamed("tessaro"));
    ASSERT_EQ(writer.readLine(), "ready");
    const int acksBeforeKill = static_cast<int>(rng() % 300) + 1;
    for (int i = 0; i < acksBeforeKill; ++i) {
      Key k;
      std::string v;
      ASSERT_TRUE(parseAck(writer.readLine(), &k, &v));
      oracle[k] = v;
    }
    // The moment inside the next commits is the random part of the row.
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % 3000));
    writer.kill(SIGKILL);
    drainAcks(writer, &oracle);
    EXPECT_EQ(writer.wait(), 128 + SIGKILL);
    expectIntact(oracle);
  }
  addFigures(oracle.size(), 0, 0);
}

// Kills the writer at the when-th call of a system call of the commit path,
// through strace's fault injection.
struct InjectCase {
  const char* syscall;
  int when;
};

class InjectTest : public Row, public ::testing::WithParamInterface<InjectCase> {};

std::string straceWrapper() {
  const std::string path = zebtest::privateRoot() + "/strace-writer.sh";
  if (!exists(path)) {
    writeBytes(path,
               "#!/bin/sh\n"
               "export ASAN_OPTIONS=\"${ASAN_OPTIONS}:detect_leaks=0\"\n"
               "exec strace -f -qq -o /dev/null -e trace=\"$ZEBFAULTS_SYSCALL\" "
               "-e inject=\"$ZEBFAULTS_SYSCALL\":signal=SIGKILL:when=\"$ZEBFAULTS_WHEN\" \"$ZEBFAULTS_EXE\" "
               "\"$@\"\n");
    chmod(path.c_str(), 0755);
  }
  return path;
}

// The file systems on which the SDK commits through pwrite instead of its
// write map (a full disk there would otherwise kill the writer): no msync
// carries a commit there.
bool storeCommitsWithoutTheMap(std::string* fs) {
  struct statfs info {};
  if (statfs(zebtest::privateRoot().c_str(), &info) != 0) return false;
  if (info.f_type == TMPFS_MAGIC) *fs = "tmpfs";
  if (info.f_type == BTRFS_SUPER_MAGIC) *fs = "btrfs";
  return !fs->empty();
}

TEST_P(InjectTest, WriterKilledInsideCommit) {
  if (std::system("command -v strace >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "strace is not installed (scripts/setup installs it)";
  const InjectCase& c = GetParam();
  std::string fs;
  if (std::string(c.syscall) == "msync" && storeCommitsWithoutTheMap(&fs))
    GTEST_SKIP() << "the test's store is on " << fs
                 << ", where the SDK commits with pwrite, not through its map: no msync to kill in";
  Oracle oracle;
  // Some data from before, so that a torn commit would have something to lose.
  {
    auto seedWriter =
        ChildProcess::start("faultsWriter", {"inject", "before", "50"}, zebtest::exeCopyNamed("tessaro"));
    seedWriter.closeStdin();
    drainAcks(seedWriter, &oracle);
    ASSERT_EQ(seedWriter.wait(), 0);
    ASSERT_EQ(oracle.size(), 50u);
  }
  setenv("ZEBFAULTS_SYSCALL", c.syscall, 1);
  setenv("ZEBFAULTS_WHEN", std::to_string(c.when).c_str(), 1);
  setenv("ZEBFAULTS_EXE", zebtest::exeCopyNamed("tessaro").c_str(), 1);
  auto writer = ChildProcess::start("faultsWriter", {"inject", "during", "400"}, straceWrapper());
  writer.closeStdin();  // a writer the injection missed runs to its end
  drainAcks(writer, &oracle);
  const int code = writer.wait();
  // The injection must have fired: the writer was killed, not ended.
  EXPECT_EQ(code, 128 + SIGKILL) << "no " << c.syscall << " call number " << c.when;
  expectIntact(oracle);
  addFigures(oracle.size(), 0, 0);
}

// msync carries the commit of a write-mapped database (two per commit: data
// pages, then the meta page); ftruncate grows the files; fsync makes the
// shutdown backup durable (a kill there is a kill in mid-backup). Small
// msync counts land inside the open and its test write, larger ones inside
// the writer's own commits (the data or the meta half).
INSTANTIATE_TEST_SUITE_P(Calls, InjectTest,
                         ::testing::Values(InjectCase{"msync", 1}, InjectCase{"msync", 2},
                                           InjectCase{"msync", 7}, InjectCase{"msync", 40},
                                           InjectCase{"msync", 41}, InjectCase{"msync", 301},
                                           InjectCase{"fsync", 1}, InjectCase{"fsync", 2},
                                           InjectCase{"ftruncate", 1}, InjectCase{"ftruncate", 2}),
                         [](const ::testing::TestParamInfo<InjectCase>& i) {
                           return std::string(i.param.syscall) + "_" + std::to_string(i.param.when);
                         });

// Kill before the flush (nothing acknowledged, nothing of the batch may be
// there), after it (all of it), or at a random moment during it (all or
// nothing).
enum class FlushKill { Before, During, After };

class FlushKillTest : public Row, public ::testing::WithParamInterface<FlushKill> {};

TEST_P(FlushKillTest, BatchWholeOrAbsent) {
  const uint64_t s = seed();
  SCOPED_TRACE("ZEBTEST_SEED=" + std::to_string(s));
  std::mt19937_64 rng(s);
  constexpr int kBatch = 200;
  Oracle acknowledged;
  for (int run = 0; run < 4; ++run) {
    const std::string sub = "flush" + std::to_string(run);
    auto w = ChildProcess::start("faultsBufferedWriter", {sub, "1", std::to_string(kBatch)},
                                 zebtest::exeCopyNamed("tessaro"));
    ASSERT_EQ(w.readLine(), "queued 0");
    if (GetParam() == FlushKill::Before) {
      w.kill(SIGKILL);
    } else {
      w.writeLine("go");
      if (GetParam() == FlushKill::During) {
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % 4000));
        w.kill(SIGKILL);
      } else {
        Key k;
        std::string v;
        for (int i = 0; i < kBatch; ++i) {
          ASSERT_TRUE(parseAck(w.readLine(), &k, &v));
          acknowledged[k] = v;
        }
        ASSERT_EQ(w.readLine(), "flushed 0");
        w.kill(SIGKILL);
      }
    }
    drainAcks(w, &acknowledged);
    w.wait();
    // Ask for the whole batch: what is there must be all of it or none.
    Oracle batch;
    for (int i = 0; i < kBatch; ++i) batch[Key{sub, "f0_" + std::to_string(i)}] = "round0";
    const Check c = checkStore(batch);
    EXPECT_TRUE(c.opened);
    EXPECT_FALSE(recoveryLogged(c)) << c.logText();
    EXPECT_TRUE(c.lost == 0 || c.lost == kBatch)
        << "half a batch: " << c.lost << " of " << kBatch << " missing";
    uint64_t ackedHere = 0;
    for (const auto& [k, v] : acknowledged) ackedHere += k.sub == sub;
    if (GetParam() == FlushKill::Before) {
      EXPECT_EQ(c.lost, static_cast<uint64_t>(kBatch));
    }
    if (ackedHere > 0) {
      EXPECT_EQ(c.lost, 0u);
    }
    addFigures(ackedHere, ackedHere, ackedHere > 0 ? c.lost : 0);
    EXPECT_EQ(engineCheck(priorityDir()), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Moments, FlushKillTest,
                         ::testing::Values(FlushKill::Before, FlushKill::During, FlushKill::After),
                         [](const ::testing::TestParamInfo<FlushKill>& i) {
                           return std::string(i.param == FlushKill::Before   ? "Before"
                                              : i.param == FlushKill::During ? "During"
                                                                             : "After");
                         });

}  // namespace
}  // namespace faults
