// Leftovers of a dead process: a read transaction, a write transaction and
// the process marker held by a process killed with SIGKILL. The next writer
// succeeds at once (within a second of retries at most), and the marker no
// longer counts the dead process. And a live process holding the write
// transaction while another one initializes: the newcomer starts no
// recovery and leaves the holder's database alone.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "faults/fault_rig.h"
#include "mdbx.h"
#include "support/child.h"

namespace faults {
namespace {

using zebtest::ChildProcess;

// The raw engine, as another process of the engine would hold it: args
// "read" or "write", and the database folder.
ZEBTEST_CHILD(faultsRawHold) {
  MDBX_env* env = nullptr;
  MDBX_txn* txn = nullptr;
  if (mdbx_env_create(&env) != MDBX_SUCCESS || mdbx_env_set_maxdbs(env, 256) != MDBX_SUCCESS ||
      mdbx_env_open(env, args.at(1).c_str(), MDBX_ACCEDE | MDBX_WRITEMAP, 0640) != MDBX_SUCCESS) {
    zebtest::tellParent("open failed");
    return 1;
  }
  const bool read = args.at(0) == "read";
  const int rc = mdbx_txn_begin(env, nullptr, read ? MDBX_TXN_RDONLY : MDBX_TXN_READWRITE, &txn);
  zebtest::tellParent(rc == MDBX_SUCCESS ? "held" : "begin failed " + std::to_string(rc));
  zebtest::hearParent();  // killed here
  mdbx_txn_abort(txn);
  mdbx_env_close(env);
  return 0;
}

// A suite process that keeps its session (and the process marker) open.
ZEBTEST_CHILD(faultsHoldSession) {
  Session s;
  zebtest::tellParent(s.usable() ? "open" : "closed");
  zebtest::hearParent();
  return 0;
}

// A suite process that holds a write-transaction handle with one pending
// write, over a stale test-write stamp, until told to commit.
ZEBTEST_CHILD(faultsHoldHandle) {
  Session s;
  s->setValue("maintable", "tessarooffice/plugins/zebhubsdk/mdbx_open_timestamp", "1", true, 0);
  IWriteTxn* txn = s->createWriteTxn(0);
  const bool begun = txn != nullptr && txn->begin("held");
  const bool set = begun && s->setValueByWriteTxn(txn, "held_key", "held_value");
  zebtest::tellParent(set ? "holding" : "failed");
  zebtest::hearParent();
  const bool committed = set && txn->commit();
  if (txn != nullptr) s->releaseWriteTxn(txn);
  zebtest::tellParent(committed ? ackLine("held", "held_key", "held_value") : "commit failed");
  zebtest::tellParent("end");
  zebtest::hearParent();
  return 0;
}

Oracle seedStore(int count) {
  Oracle oracle;
  auto w = ChildProcess::start("faultsWriter", {"left", "seed", std::to_string(count)},
                               zebtest::exeCopyNamed("tessaro"));
  w.closeStdin();
  drainAcks(w, &oracle);
  EXPECT_EQ(w.wait(), 0);
  EXPECT_EQ(oracle.size(), static_cast<size_t>(count));
  addFigures(oracle.size(), 0, 0);
  return oracle;
}

// True while some process holds the process marker (its lock byte).
bool markerHeld() {
  // Beside the database folders, in the store's base folder.
  const std::string path = configHome() +
                           "/halvorn/tessaro/addons/data/win-i386/zebhub/zebsdkdb/"
                           "__#_ZEBSDK_NEW_TESSARO_PROCESS_EXIST_KEY_#__.lock";
  const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  struct flock fl = {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 1;
  const bool held = fcntl(fd, F_OFD_SETLK, &fl) != 0;
  close(fd);
  return held;
}

enum class Leftover { ReadTxn, WriteTxn, Marker };

class LeftoverTest : public Row, public ::testing::WithParamInterface<Leftover> {};

TEST_P(LeftoverTest, NextWriterSucceeds) {
  Oracle oracle = seedStore(20);
  ChildProcess holder =
      GetParam() == Leftover::Marker
          ? ChildProcess::start("faultsHoldSession", {}, zebtest::exeCopyNamed("tessaro"))
          : ChildProcess::start("faultsRawHold",
                                {GetParam() == Leftover::ReadTxn ? "read" : "write", priorityDir()});
  ASSERT_EQ(holder.readLine(), GetParam() == Leftover::Marker ? "open" : "held");
  if (GetParam() == Leftover::Marker) {
    EXPECT_TRUE(markerHeld());
  }
  holder.kill(SIGKILL);
  EXPECT_EQ(holder.wait(), 128 + SIGKILL);
  EXPECT_FALSE(markerHeld()) << "the marker still counts the dead process";

  Session s;
  // A dead writer's lock is taken over by the engine on the next attempt;
  // allow a second of retries, no more.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  int attempts = 0;
  bool ok = false;
  while (!ok && std::chrono::steady_clock::now() < deadline) {
    ++attempts;
    ok = s->setValue("left", "after", "1", true, 0);
    if (!ok) std::this_thread::yield();
  }
  EXPECT_TRUE(ok) << "no write succeeded within a second after the holder died";
  oracle[Key{"left", "after"}] = "1";
  for (int i = 0; i < 50 && ok; ++i) {
    const std::string k = "more" + std::to_string(i);
    ASSERT_TRUE(s->setValue("left", k.c_str(), "x", true, 0));
    oracle[Key{"left", k}] = "x";
  }
  const Check c = checkSession(s.get(), oracle);
  addFigures(51, c.checked, c.lost);
  EXPECT_EQ(c.lost, 0u);
  s.close();
  EXPECT_EQ(engineCheck(priorityDir()), 0);
}

INSTANTIATE_TEST_SUITE_P(DeadHolder, LeftoverTest,
                         ::testing::Values(Leftover::ReadTxn, Leftover::WriteTxn, Leftover::Marker),
                         [](const ::testing::TestParamInfo<Leftover>& i) {
                           return std::string(i.param == Leftover::ReadTxn    ? "ReadTxn"
                                              : i.param == Leftover::WriteTxn ? "WriteTxn"
                                                                              : "Marker");
                         });

class LiveHolderTest : public Row {};

TEST_F(LiveHolderTest, InitWhileAnotherProcessHoldsTheWriteTxn) {
  Oracle oracle = seedStore(30);
  auto a = ChildProcess::start("faultsHoldHandle", {}, zebtest::exeCopyNamed("tessaro"));
  ASSERT_EQ(a.readLine(), "holding");
  const std::string before = readBytes(dataFile(priorityDir()));

  const Check b = checkStore(oracle);
  addFigures(0, b.checked, b.lost);
  EXPECT_FALSE(recoveryLogged(b)) << "a busy writer is no reason for recovery\n" << b.logText();
  EXPECT_FALSE(b.logged("kept at")) << b.logText();
  EXPECT_EQ(b.lost, 0u) << "the newcomer must still read the store\n" << b.logText();
  EXPECT_EQ(b.dbName, priorityDir());
  EXPECT_FALSE(exists(priorityDir() + ".failed"));

  a.writeLine("go");
  a.closeStdin();
  drainAcks(a, &oracle);
  EXPECT_EQ(a.wait(), 0);
  EXPECT_EQ(oracle.count(Key{"held", "held_key"}), 1u) << "the holder's commit failed";
  const Check after = checkStore(oracle);
  addFigures(1, after.checked, after.lost);
  EXPECT_EQ(after.lost, 0u);
  EXPECT_FALSE(recoveryLogged(after)) << after.logText();
  EXPECT_EQ(engineCheck(priorityDir()), 0);
}

}  // namespace
}  // namespace faults
