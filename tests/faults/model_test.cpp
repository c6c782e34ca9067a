// A seeded random sequence of single, buffered and batch operations,
// flushes and write-transaction handles, applied to the SDK through its
// exports and to a model (a map plus, per sub-database, the queue of
// buffered writes that a flush applies in order), compared after every
// step. Replay a failure with ZEBTEST_SEED=<seed>.
#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <random>
#include <string>

#include "faults/fault_rig.h"

namespace faults {
namespace {

// Drives random store operations through the exported handler and mirrors each accepted one in an
// in-memory model. Immediate writes, batches and committed handles go straight to the committed
// map, while buffered ones wait in a queue per sub-database until a flush replays them. Reads are
// compared with the committed map alone, so a step must update the model by the same rule as the
// store before the comparison that ends it.
struct Model {
  struct Pending {
    std::string key, value;
    bool remove;
  };
  std::map<std::string, std::map<std::string, std::string>> committed;
  std::map<std::string, std::deque<Pending>> queues;
  void flush() {
    for (auto& [sub, q] : queues) {
      for (const Pending& p : q) {
        if (p.remove) {
          committed[sub].erase(p.key);
        } else {
          committed[sub][p.key] = p.value;
        }
      }
      q.clear();
    }
  }
};

class ModelTest : public Row {};

TEST_F(ModelTest, RandomSequenceMatchesModel) {
  const uint64_t s = seed();
  SCOPED_TRACE("replay with ZEBTEST_SEED=" + std::to_string(s));
  // Every choice below draws from this one generator, so adding, removing or reordering a draw
  // changes what an old seed replays.
  std::mt19937_64 rng(s);
  Session session;
  ASSERT_TRUE(session.usable());
  IConfigHandler* h = session.get();
  const char* subs[] = {"model_a", "model_b"};
  constexpr int kKeys = 8, kSteps = 600;
  Model model;
  uint64_t acked = 0, checked = 0, lost = 0;
  // Only k0 to k7 exist, so steps keep hitting the same keys and overwrites, removals and queued
  // writes interact.
  auto key = [&] { return "k" + std::to_string(rng() % kKeys); };
  for (int step = 0; step < kSteps; ++step) {
    const std::string sub = subs[rng() % 2];
    const std::string value = "v" + std::to_string(step);
    std::string op;
    // Values 7 and 8 fall to the default, so write handles and immediate sets each get two chances
    // in nine.
    switch (rng() % 9) {
      case 0:
      case 1: {
        const std::string k = key();
        op = "set " + sub + "/" + k + " immediate";
        ASSERT_TRUE(h->setValue(sub.c_str(), k.c_str(), value.c_str(), true, 0)) << op;
        // The queue stays untouched: if v3 is buffered for k1 and v7 is then set immediately, the
        // next flush puts v3 back.
        model.committed[sub][k] = value;
        ++acked;
        break;
      }
      case 2: {
        const std::string k = key();
        op = "set " + sub + "/" + k + " buffered";
        ASSERT_TRUE(h->setValue(sub.c_str(), k.c_str(), value.c_str(), false, 0)) << op;
        // Until a flush, reads must still give the old committed value.
        model.queues[sub].push_back({k, value, false});
        break;
      }
      case 3: {
        const std::string k = key();
        const bool immediate = rng() % 2;
        op = "remove " + sub + "/" + k + (immediate ? " immediate" : " buffered");
        const bool ok = h->remove(sub.c_str(), k.c_str(), immediate, 0);
        if (immediate) {
          // A refused remove leaves the model alone, so the comparison also catches one that
          // reported failure yet deleted the key.
          if (ok) model.committed[sub].erase(k);
        } else {
          if (ok) model.queues[sub].push_back({k, "", true});
        }
        break;
      }
      case 4: {
        zebtest::Configs pairs;
        std::map<std::string, std::string> batch;
        // Repeated draws collapse in the map, so a batch holds one to three pairs and acked grows
        // by distinct keys.
        for (int i = 0; i < 3; ++i) batch[key()] = value;
        for (const auto& [k, v] : batch) pairs.setValue(k.c_str(), v.c_str());
        op = "multiWrite " + sub;
        ASSERT_TRUE(h->multiWrite(sub.c_str(), &pairs, true, 0)) << op;
        for (const auto& [k, v] : batch) model.committed[sub][k] = v;
        acked += batch.size();
        break;
      }
      case 5: {
        zebtest::StringList keys{key(), key()};
        op = "multiRemove " + sub;
        if (h->multiRemove(sub.c_str(), &keys, false, 0)) {
          // Erased at once, not queued; drawing the same key twice is harmless.
          for (const std::string& k : keys.items()) model.committed[sub].erase(k);
        }
        break;
      }
      case 6:
        op = "flush";
        h->flushDb(0);
        model.flush();
        break;
      default: {
        const bool commit = rng() % 3 != 0;
        op = std::string("write handle on ") + sub + (commit ? " committed" : " aborted");
        IWriteTxn* txn = h->createWriteTxn(0);
        ASSERT_NE(txn, nullptr);
        ASSERT_TRUE(txn->begin(sub.c_str())) << op;
        // Kept aside until the commit succeeds, so an abort leaves the model unchanged.
        std::map<std::string, std::string> writes;
        for (int i = 0; i < 2; ++i) {
          const std::string k = key();
          ASSERT_TRUE(h->setValueByWriteTxn(txn, k.c_str(), value.c_str())) << op;
          writes[k] = value;
        }
        if (commit) {
          ASSERT_TRUE(txn->commit()) << op;
          for (const auto& [k, v] : writes) model.committed[sub][k] = v;
          acked += writes.size();
        } else {
          ASSERT_TRUE(txn->abort()) << op;
        }
        h->releaseWriteTxn(txn);
        break;
      }
    }
    // Both sub-databases are read in full, 16 reads a step, so a write landing in the wrong one
    // shows up.
    for (const char* sb : subs) {
      for (int i = 0; i < kKeys; ++i) {
        const std::string k = "k" + std::to_string(i);
        zebtest::Buffer b;
        const bool found = h->getValue(sb, k.c_str(), b.get(), 0);
        const auto& m = model.committed[sb];
        const auto it = m.find(k);
        ++checked;
        const bool same = (it == m.end()) ? !found : (found && b.str() == it->second);
        if (!same) {
          ++lost;
          ADD_FAILURE() << "step " << step << " (" << op << "): " << sb << "/" << k << " is "
                        << (found ? b.str() : "<absent>") << ", model says "
                        << (it == m.end() ? "<absent>" : it->second);
        }
      }
    }
    // Stops after the first diverging step, since later steps would mostly repeat the same
    // difference.
    if (HasFailure()) break;
  }
  addFigures(acked, checked, lost);
}

}  // namespace
}  // namespace faults
