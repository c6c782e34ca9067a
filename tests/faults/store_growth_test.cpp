// Stores that outgrow their first map, and writes the engine can never take.
// A new store starts with a 32 MiB map: every write path (immediate writes,
// batches, write handles, flushes) must grow it up to the store's limit as a
// flush does. A key longer than the engine takes fails when the write is
// made, not at a later flush; and one buffered entry that can never be
// written must not hold back the rest of its sub-database's queue.
#include <gtest/gtest.h>

#include <iterator>
#include <string>

#include "faults/fault_rig.h"
#include "support/child.h"
#include "support/host_fakes.h"
#include "support/isolation.h"

namespace faults {
namespace {

using zebtest::ChildProcess;

enum class Path { Immediate, Batch, Handle, Flush };

constexpr const char* kPathNames[] = {"Immediate", "Batch", "Handle", "Flush"};
static_assert(std::size(kPathNames) == static_cast<size_t>(Path::Flush) + 1, "a name for each");

const char* pathName(Path v) {
  return kPathNames[static_cast<size_t>(v)];
}

// 704 values of 64 KiB: 44 MiB, past the first map's 32 MiB.
constexpr int kValues = 704;
constexpr int kPerBatch = 16;

std::string value(int i) {
  return std::to_string(i) + std::string(64 << 10, 'v');
}

std::string key(int i) {
  return "g_" + std::to_string(i);
}

// args: the path. Writes every value through it, acknowledging what the SDK
// acknowledged, then "failed N".
ZEBTEST_CHILD(faultsGrowth) {
  const std::string path = args.at(0);
  Session s;
  int failed = 0;
  auto ack = [](int i) { zebtest::tellParent(ackLine("grow", key(i), "-" + std::to_string(i))); };
  for (int first = 0; first < kValues; first += kPerBatch) {
    const int last = std::min(first + kPerBatch, kValues);
    if (path == "Immediate") {
      for (int i = first; i < last; ++i) {
        if (s->setValue("grow", key(i).c_str(), value(i).c_str(), true, 0)) {
          ack(i);
        } else {
          ++failed;
        }
      }
    } else if (path == "Batch") {
      zebtest::Configs pairs;
      for (int i = first; i < last; ++i) pairs.setValue(key(i).c_str(), value(i).c_str());
      if (s->multiWrite("grow", &pairs, true, 0)) {
        for (int i = first; i < last; ++i) ack(i);
      } else {
        failed += last - first;
      }
    } else if (path == "Handle") {
      IWriteTxn* txn = s->createWriteTxn(0);
      bool ok = txn != nullptr && txn->begin("grow");
      for (int i = first; i < last && ok; ++i)
        ok = s->setValueByWriteTxn(txn, key(i).c_str(), value(i).c_str());
      ok = ok && txn->commit();
      if (txn != nullptr) s->releaseWriteTxn(txn);
      if (ok) {
        for (int i = first; i < last; ++i) ack(i);
      } else {
        failed += last - first;
      }
    } else {
      for (int i = first; i < last; ++i) s->setValue("grow", key(i).c_str(), value(i).c_str(), false, 0);
      s->flushDb(0);
      for (int i = first; i < last; ++i) {
        zebtest::Buffer b;
        if (s->getValue("grow", key(i).c_str(), b.get(), 0) && b.str() == value(i)) {
          ack(i);
        } else {
          ++failed;
        }
      }
    }
  }
  zebtest::tellParent("failed " + std::to_string(failed));
  return 0;
}

class MapGrowthTest : public Row, public ::testing::WithParamInterface<Path> {};

TEST_P(MapGrowthTest, EveryWritePathOutgrowsTheFirstMap) {
  Oracle acks;
  EXPECT_EQ(lastLineOfRun("faultsGrowth", {pathName(GetParam())}, "notepad", &acks), "failed 0")
      << "writes failed while the store could still grow";
  Oracle oracle;
  for (const auto& [k, v] : acks) oracle[k] = value(std::stoi(v.substr(1)));
  const Check check = checkStore(oracle, "notepad");
  addFigures(acks.size(), check.checked, check.lost);
  EXPECT_EQ(check.lost, 0u);
  EXPECT_EQ(engineCheck(priorityDir()), 0);
}

INSTANTIATE_TEST_SUITE_P(Paths, MapGrowthTest,
                         ::testing::Values(Path::Immediate, Path::Batch, Path::Handle, Path::Flush),
                         [](const ::testing::TestParamInfo<Path>& i) {
                           return std::string(pathName(i.param));
                         });

// A buffered write with a key longer than the engine takes, and a removal of
// one, fail when they are made; the good writes queued around them land.
ZEBTEST_CHILD(faultsOverlongKey) {
  Session s;
  const std::string longKey(3000, 'k');
  const bool queuedSet = s->setValue("limits", longKey.c_str(), "v", false, 0);
  const bool queuedRemove = s->remove("limits", longKey.c_str(), false, 0);
  const bool goodA = s->setValue("limits", "a", "1", false, 0);
  const bool goodB = s->setValue("limits", "b", "2", false, 0);
  s->flushDb(0);
  zebtest::tellParent(std::string("set ") + (queuedSet ? "1" : "0") + " remove " +
                      (queuedRemove ? "1" : "0") + " good " + (goodA && goodB ? "1" : "0"));
  if (goodA) zebtest::tellParent(ackLine("limits", "a", "1"));
  if (goodB) zebtest::tellParent(ackLine("limits", "b", "2"));
  return 0;
}

class LimitsTest : public Row {};

TEST_F(LimitsTest, AnOverlongKeyFailsWhenQueued) {
  Oracle acks;
  EXPECT_EQ(lastLineOfRun("faultsOverlongKey", {}, "notepad", &acks), "set 0 remove 0 good 1")
      << "a write the engine cannot take was accepted";
  checkKept(acks, "notepad");
}

// Fills the store to about 120 MiB, then queues a small write, a value that
// can no longer fit in the store's largest map, and another small write;
// flushes; reports what landed.
ZEBTEST_CHILD(faultsPoisonedQueue) {
  Session s;
  // Buffered and flushed: the flush grows the map to its largest size.
  const std::string fill(40u << 20, 'f');
  for (int i = 0; i < 3; ++i) s->setValue("bulk", ("f" + std::to_string(i)).c_str(), fill.c_str(), false, 0);
  s->flushDb(0);
  bool filled = true;
  for (int i = 0; i < 3; ++i) {
    zebtest::Buffer b;
    filled = s->getValue("bulk", ("f" + std::to_string(i)).c_str(), b.get(), 0) && b.raw.length == 40 << 20 &&
             filled;
  }
  const std::string huge(110u << 20, 'h');
  s->setValue("queue", "before", "1", false, 0);
  const bool queuedHuge = s->setValue("queue", "huge", huge.c_str(), false, 0);
  s->setValue("queue", "after", "2", false, 0);
  s->flushDb(0);
  s->flushDb(0);
  int landed = 0;
  for (const char* k : {"before", "after"}) {
    zebtest::Buffer b;
    if (s->getValue("queue", k, b.get(), 0)) ++landed;
  }
  bool dropLogged = false;
  for (const zebtest::LogLine& l : zebtest::LogRecorder::instance().lines())
    dropLogged = dropLogged || (l.message.find("dropped") != std::string::npos &&
                                l.message.find("sub-database queue") != std::string::npos);
  zebtest::tellParent(std::string("filled ") + (filled ? "1" : "0") + " queued " + (queuedHuge ? "1" : "0") +
                      " landed " + std::to_string(landed) + " logged " + (dropLogged ? "1" : "0"));
  if (landed == 2) {
    zebtest::tellParent(ackLine("queue", "before", "1"));
    zebtest::tellParent(ackLine("queue", "after", "2"));
  }
  return 0;
}

TEST_F(LimitsTest, AnEntryThatCannotLandDoesNotBlockItsQueue) {
  Oracle acks;
  EXPECT_EQ(lastLineOfRun("faultsPoisonedQueue", {}, "notepad", &acks), "filled 1 queued 1 landed 2 logged 1")
      << "the entries queued around one that can never be written must land";
  checkKept(acks, "notepad");
  EXPECT_EQ(engineCheck(priorityDir()), 0);
}

}  // namespace
}  // namespace faults
