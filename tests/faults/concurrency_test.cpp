// Load: two processes of eight threads counting, sixteen threads mixing
// every kind of operation, and backups taken while writers run or killed
// half-way. Counters equal the acknowledged commits, the last acknowledged
// value wins, readers never see half a batch, and every completed backup
// passes the engine's check.
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "faults/fault_rig.h"
#include "support/child.h"
#include "support/isolation.h"

namespace faults {
namespace {

namespace fs = std::filesystem;
using zebtest::ChildProcess;

// Writes are refused at once while another writer (thread or process)
// holds the write transaction: retry until accepted.
template <typename F>
bool retry(F f, int limit = 100000) {
  for (int i = 0; i < limit; ++i) {
    if (f()) return true;
    std::this_thread::yield();
  }
  return false;
}

std::string readValue(IConfigHandler* h, const char* sub, const std::string& key) {
  zebtest::Buffer b;
  return h->getValue(sub, key.c_str(), b.get(), 0) ? b.str() : "";
}

// args: process tag, threads, increments per thread. Each thread counts in
// two ways, both exact by construction:
//  - its own key, read-modify-write with immediate writes retried while
//    busy: no other writer touches the key, so the stored value must equal
//    the thread's count of accepted writes;
//  - its own handle key, written inside a write-transaction handle with the
//    thread's own count of commits so far (+1): the handle offers no read of
//    its own, and a read through getValue while the thread holds the handle
//    is refused (a thread holding a write transaction begins no read), so a
//    shared counter could not be read-modified-written exactly; the oracle
//    sums the acknowledged commits instead.
ZEBTEST_CHILD(faultsCounter) {
  const std::string tag = args.at(0);
  const size_t threads = std::stoul(args.at(1));
  const int increments = std::stoi(args.at(2));
  Session s;
  std::vector<int> own(threads, 0), handled(threads, 0);
  std::vector<std::thread> pool;
  for (size_t t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      const std::string key = tag + "_t" + std::to_string(t), hkey = tag + "_h" + std::to_string(t);
      for (int i = 0; i < increments; ++i) {
        const std::string cur = readValue(s.get(), "counters", key);
        const std::string next = std::to_string((cur.empty() ? 0 : std::stoi(cur)) + 1);
        if (retry([&] { return s->setValue("counters", key.c_str(), next.c_str(), true, 0); })) ++own[t];
        retry([&] {
          IWriteTxn* txn = s->createWriteTxn(0);
          if (txn == nullptr) return false;
          bool committed = false;
          if (txn->begin("counters")) {
            const std::string n = std::to_string(handled[t] + 1);
            if (s->setValueByWriteTxn(txn, hkey.c_str(), n.c_str())) {
              committed = txn->commit();
            } else {
              txn->abort();
            }
          }
          s->releaseWriteTxn(txn);
          if (committed) ++handled[t];
          return committed;
        });
      }
    });
  }
  for (auto& th : pool) th.join();
  for (size_t t = 0; t < threads; ++t) {
    zebtest::tellParent(ackLine("counters", tag + "_t" + std::to_string(t), std::to_string(own[t])));
    zebtest::tellParent(ackLine("counters", tag + "_h" + std::to_string(t), std::to_string(handled[t])));
  }
  return 0;
}

class LoadTest : public Row {};

TEST_F(LoadTest, TwoProcessesCountExactly) {
  constexpr int kIncrements = 60;
  std::vector<ChildProcess> procs;
  for (const char* tag : {"pa", "pb"})
    procs.push_back(ChildProcess::start("faultsCounter", {tag, "8", std::to_string(kIncrements)},
                                        zebtest::exeCopyNamed("tessaro")));
  Oracle oracle;
  for (auto& p : procs) {
    drainAcks(p, &oracle);
    EXPECT_EQ(p.wait(), 0);
  }
  ASSERT_EQ(oracle.size(), 32u);
  uint64_t acked = 0;
  for (const auto& [k, v] : oracle) {
    EXPECT_EQ(v, std::to_string(kIncrements)) << k.key << ": every increment is retried until accepted";
    acked += std::stoul(v);
  }
  const Check c = checkStore(oracle);
  // Each counter stands for as many acknowledged commits as its value.
  addFigures(acked, acked, c.lost == 0 ? 0 : acked);
  EXPECT_EQ(c.lost, 0u) << (c.missing.empty() ? "" : c.missing.front());
  EXPECT_EQ(engineCheck(priorityDir()), 0);
}

// Sixteen threads, each with keys of its own per kind of write, for a fixed
// number of steps. Batch groups are written with one value for all keys,
// so a reader that sees two values has seen half a batch.
TEST_F(LoadTest, SixteenThreadsMixed) {
  constexpr int kThreads = 16, kSteps = 150, kGroup = 6;
  Session s;
  ASSERT_TRUE(s.usable());
  struct Last {
    std::map<std::string, std::string> immediate, queued, batch, handle;
  };
  std::vector<Last> last(kThreads);
  std::atomic<int> halfBatches{0};
  std::atomic<uint64_t> acked{0};
  const uint64_t base = seed();
  std::vector<std::thread> pool;
  for (size_t t = 0; t < last.size(); ++t) {
    pool.emplace_back([&, t] {
      std::mt19937_64 rng(base + t);
      const std::string me = std::to_string(t);
      for (int i = 0; i < kSteps; ++i) {
        const std::string value = me + "_" + std::to_string(i);
        const std::string k = std::to_string(rng() % 4);
        switch (rng() % 6) {
          case 0:
            if (retry([&] { return s->setValue("mix_imm", (me + "_" + k).c_str(), value.c_str(), true, 0); },
                      1000)) {
              last[t].immediate[me + "_" + k] = value;
              ++acked;
            }
            break;
          case 1:
            if (s->setValue("mix_buf", (me + "_" + k).c_str(), value.c_str(), false, 0))
              last[t].queued[me + "_" + k] = value;
            if (rng() % 4 == 0) s->flushDb(0);
            break;
          case 2: {
            zebtest::Configs pairs;
            for (int g = 0; g < kGroup; ++g)
              pairs.setValue(("g" + me + "_" + std::to_string(g)).c_str(), value.c_str());
            if (retry([&] { return s->multiWrite("mix_batch", &pairs, true, 0); }, 1000)) {
              for (int g = 0; g < kGroup; ++g) last[t].batch["g" + me + "_" + std::to_string(g)] = value;
              ++acked;
            }
            break;
          }
          case 3: {
            IWriteTxn* txn = s->createWriteTxn(0);
            if (txn == nullptr) break;
            if (txn->begin("mix_handle")) {
              bool ok = true;
              for (int h = 0; h < 3; ++h)
                ok = ok && s->setValueByWriteTxn(txn, (me + "_" + std::to_string(h)).c_str(), value.c_str());
              if (ok && txn->commit()) {
                for (int h = 0; h < 3; ++h) last[t].handle[me + "_" + std::to_string(h)] = value;
                ++acked;
              } else {
                txn->abort();
              }
            }
            s->releaseWriteTxn(txn);
            break;
          }
          default: {
            const int other = static_cast<int>(rng() % kThreads);
            zebtest::StringList keys;
            for (int g = 0; g < kGroup; ++g)
              keys.add(("g" + std::to_string(other) + "_" + std::to_string(g)).c_str());
            zebtest::Configs out;
            if (s->multiRead("mix_batch", &keys, &out, false, 0)) {
              std::map<std::string, std::string> seen = out.asMap();
              std::string first;
              bool mixed = false;
              for (const auto& [key, v] : seen) {
                if (first.empty()) first = v;
                mixed = mixed || v != first;
              }
              if (mixed || (!seen.empty() && seen.size() != kGroup)) ++halfBatches;
            }
            break;
          }
        }
      }
    });
  }
  for (auto& th : pool) th.join();
  EXPECT_EQ(halfBatches.load(), 0) << "a reader saw half a batch";
  // Buffered writes count once a flush after them is proven by reading back.
  Oracle oracle;
  for (int i = 0; i < 5; ++i) s->flushDb(0);
  uint64_t bufferedAcked = 0;
  for (const Last& l : last) {
    for (const auto& [k, v] : l.immediate) oracle[Key{"mix_imm", k}] = v;
    for (const auto& [k, v] : l.batch) oracle[Key{"mix_batch", k}] = v;
    for (const auto& [k, v] : l.handle) oracle[Key{"mix_handle", k}] = v;
    for (const auto& [k, v] : l.queued) oracle[Key{"mix_buf", k}] = v;
    bufferedAcked += l.queued.size();
  }
  const Check c = checkSession(s.get(), oracle);
  addFigures(acked.load() + bufferedAcked, c.checked, c.lost);
  EXPECT_EQ(c.lost, 0u) << "last acknowledged value must win: "
                        << (c.missing.empty() ? "" : c.missing.front());
  s.close();
  EXPECT_EQ(engineCheck(priorityDir()), 0);
}

// Checks a copy of a backup file (the file may be replaced meanwhile).
int checkBackupCopy(const std::string& file) {
  const std::string dir = zebtest::makeTempDir("bakcheck");
  std::error_code ec;
  fs::copy_file(file, dir + "/mdbx.dat", ec);
  if (ec) return -1;
  return engineCheck(dir);
}

TEST_F(LoadTest, BackupsWhileWritersRun) {
  Session s;
  ASSERT_TRUE(s.usable());
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> acked{0};
  std::vector<std::map<std::string, std::string>> last(4);
  std::vector<std::thread> writers;
  for (size_t t = 0; t < last.size(); ++t) {
    writers.emplace_back([&, t] {
      for (int i = 0; !stop; ++i) {
        const std::string k = "w" + std::to_string(t) + "_" + std::to_string(i % 200);
        const std::string v = std::to_string(i) + std::string(300, static_cast<char>('a' + i % 26));
        if (s->setValue("during_backup", k.c_str(), v.c_str(), true, 0)) {
          ++acked;
          last[t][k] = v;
        }
      }
    });
  }
  int completed = 0;
  for (int b = 0; b < 8; ++b) {
    s->backupNow();
    if (exists(dataFile(suiteBak()))) {
      ++completed;
      EXPECT_EQ(checkBackupCopy(dataFile(suiteBak())), 0) << "backup " << b;
    }
  }
  stop = true;
  for (auto& th : writers) th.join();
  EXPECT_GT(completed, 0);
  if (exists(dataFile(suitePrev()))) {
    EXPECT_EQ(checkBackupCopy(dataFile(suitePrev())), 0);
  }
  Oracle oracle;
  for (const auto& l : last)
    for (const auto& [k, v] : l) oracle[Key{"during_backup", k}] = v;
  const Check c = checkSession(s.get(), oracle);
  addFigures(acked.load(), c.checked, c.lost);
  EXPECT_EQ(c.lost, 0u);
  s.close();
}

// A suite process backing up in a loop, killed at a random moment.
ZEBTEST_CHILD(faultsBackupLoop) {
  Session s;
  for (int i = 0; i < 300; ++i)
    s->setValue("loop", ("k" + std::to_string(i)).c_str(), std::string(500, 'b').c_str(), true, 0);
  for (int i = 0;; ++i) {
    s->backupNow();
    zebtest::tellParent("backup " + std::to_string(i));
  }
}

TEST_F(LoadTest, KilledInTheMiddleOfABackup) {
  const uint64_t sd = seed();
  SCOPED_TRACE("ZEBTEST_SEED=" + std::to_string(sd));
  std::mt19937_64 rng(sd);
  for (int round = 0; round < 5; ++round) {
    auto c = ChildProcess::start("faultsBackupLoop", {}, zebtest::exeCopyNamed("tessaro"));
    ASSERT_EQ(c.readLine(), "backup 0");
    ASSERT_EQ(c.readLine(), "backup 1");
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % 3000));
    c.kill(SIGKILL);
    c.wait();
    // The backup before the killed one is still there, whole.
    ASSERT_TRUE(exists(dataFile(suiteBak())));
    EXPECT_EQ(checkBackupCopy(dataFile(suiteBak())), 0) << "round " << round;
    if (exists(dataFile(suitePrev()))) {
      EXPECT_EQ(checkBackupCopy(dataFile(suitePrev())), 0) << "round " << round;
    }
  }
  // The store itself was never touched by the kills.
  const Check check = checkStore(Oracle{{Key{"loop", "k0"}, std::string(500, 'b')}});
  EXPECT_EQ(check.lost, 0u);
  EXPECT_FALSE(recoveryLogged(check)) << check.logText();
  addFigures(1, check.checked, check.lost);
}

}  // namespace
}  // namespace faults
