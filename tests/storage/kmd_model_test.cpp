// A seeded random sequence of single, buffered and batch operations, flushes
// and reopens, applied to KMdDb and to a model (committed map + queue), and
// compared after every step. Set ZEB_STORAGE_SEED to replay a sequence.
#include <cstdlib>
#include <deque>
#include <map>
#include <random>

#include "storage_test_util.h"

namespace zebtest {
namespace {

// What the store should hold. Immediate operations change committed at once and leave queue alone,
// so an older queued entry can win later: queue k1=v5, set k1=v7 immediately, then flush, and k1
// is v5.
struct Model {
  struct Op {
    bool set;
    std::string key, value;
  };
  std::map<std::string, std::string> committed;
  std::deque<Op> queue;

  // Applies the entries in the order they were queued, so the last one for a key decides.
  void flush(const std::string& badKey) {
    for (const Op& op : queue) {
      if (op.key == badKey) continue;  // the engine refuses it; the rest goes on
      if (op.set) {
        committed[op.key] = op.value;
      } else {
        committed.erase(op.key);
      }
    }
    queue.clear();
  }
};

class KMdModelTest : public StorageTest {};

TEST_F(KMdModelTest, RandomOperationsMatchTheModel) {
  const char* fixed = std::getenv("ZEB_STORAGE_SEED");
  const uint32_t seed =
      fixed ? static_cast<uint32_t>(std::strtoul(fixed, nullptr, 10)) : std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed) + " (replay with ZEB_STORAGE_SEED)");
  std::mt19937 rng(seed);
  // Gives 0 to n - 1. The generator's sequence is fixed by the C++ standard and the plain
  // remainder adds no library-specific step, so a seed replays the same choices elsewhere.
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); };

  zebsdk::KMdDb& db = open();
  const std::string badKey = overlongKey(env());
  Model model;
  const char* sub = "m";
  // Ten ordinary keys make overwrites and removals of existing pairs frequent; about one draw in
  // twelve is the key that the engine refuses.
  auto key = [&] { return pick(12) == 0 ? badKey : "k" + std::to_string(pick(10)); };
  auto value = [&] { return pick(5) == 0 ? std::string() : "v" + std::to_string(rng() % 1000); };

  for (int step = 0; step < 400; ++step) {
    const int what = pick(10);
    std::string trace;
    if (what == 0 || what == 1) {  // immediate set
      const std::string k = key(), v = value();
      trace = "set " + k.substr(0, 8) + "=" + v;
      const bool ok = db.setValue(sub, k.c_str(), v.c_str(), true);
      ASSERT_EQ(ok, k != badKey) << trace;
      if (ok) model.committed[k] = v;
    } else if (what == 2) {  // immediate remove
      const std::string k = key();
      trace = "remove " + k.substr(0, 8);
      // Removing an absent key must succeed too, as the result depends only on whether the key is
      // acceptable.
      const bool ok = db.remove(sub, k.c_str(), true);
      ASSERT_EQ(ok, k != badKey) << trace;
      model.committed.erase(k);
    } else if (what == 3 || what == 4) {  // buffered set or remove
      const std::string k = key(), v = value();
      const bool set = what == 3;
      trace = std::string(set ? "queue set " : "queue remove ") + k.substr(0, 8);
      // A key the engine can never take is refused when it is queued.
      const bool queued =
          set ? db.setValue(sub, k.c_str(), v.c_str(), false) : db.remove(sub, k.c_str(), false);
      ASSERT_EQ(queued, k != badKey) << trace;
      if (queued) model.queue.push_back({set, k, v});
    } else if (what == 5) {  // batch write
      Configs pairs;
      std::vector<std::pair<std::string, std::string>> list;
      // Counts down to 0 inclusive, so pick(4) yields one to four pairs.
      for (int i = pick(4); i >= 0; --i) {
        const std::string k = key(), v = value();
        pairs.setValue(k.c_str(), static_cast<int32_t>(k.size()), v.empty() ? "" : v.c_str(),
                       static_cast<int32_t>(v.size()));
      }
      // The expected writes are read back from the container, so the model follows the pairs and
      // the order it really holds, also when a key was drawn twice.
      for (uint64_t i = 0; i < pairs.count(); ++i) list.emplace_back(pairs.keyAt(i), pairs.valueAt(i));
      const bool allOrNothing = pick(2) == 0;
      bool hasBad = false;
      for (const auto& p : list) hasBad = hasBad || p.first == badKey;
      trace = "multiWrite of " + std::to_string(list.size());
      // With allOrNothing one bad key fails the call and nothing is written. Without it the call
      // succeeds, the bad pair is skipped and the others are stored.
      ASSERT_EQ(db.multiWrite(sub, &pairs, allOrNothing), !(allOrNothing && hasBad)) << trace;
      if (!(allOrNothing && hasBad)) {
        for (const auto& p : list) {
          if (p.first != badKey) model.committed[p.first] = p.second;
        }
      }
    } else if (what == 6) {  // batch remove
      StringList keys;
      for (int i = pick(3); i >= 0; --i) keys.add(key().c_str());
      bool hasBad = false;
      for (const auto& k : keys.items()) hasBad = hasBad || k == badKey;
      const bool allOrNothing = pick(2) == 0;
      trace = "multiRemove";
      ASSERT_EQ(db.multiRemove(sub, &keys, allOrNothing), !(allOrNothing && hasBad)) << trace;
      if (!(allOrNothing && hasBad)) {
        for (const auto& k : keys.items()) model.committed.erase(k);
      }
    } else if (what == 7) {  // overwrite with a clear
      Configs pairs;
      const std::string k = "k" + std::to_string(pick(10)), v = value();
      pairs.setValue(k.c_str(), v.c_str());
      OverwriteRequest request{true, nullptr, &pairs};
      trace = "overwrite";
      ASSERT_TRUE(db.overwrite(sub, &request, true)) << trace;
      // The clear replaces all committed pairs with this one, but queued entries survive it and
      // are applied by a later flush.
      model.committed = {{k, v}};
    } else if (what == 8) {
      trace = "flush";
      // Only one sub-database is in use, so both calls have the same effect on the model.
      pick(2) == 0 ? db.flushAll() : db.flush(sub);
      model.flush(badKey);
    } else {
      trace = "reopen";
      ASSERT_TRUE(db.reopenDb()) << logs().dump();
      // A reopen writes out what was queued, so the model flushes as well.
      model.flush(badKey);
    }

    SCOPED_TRACE("step " + std::to_string(step) + ": " + trace);
    // Compares the queue on its own, so an entry flushed too early or lost shows up at the step
    // that caused it.
    ASSERT_EQ(db.getSubDb(sub)->pendingCount(), model.queue.size());
    StringList keys;
    std::map<std::string, std::string> stored;
    // The listing can fail while the table has not been created. The stored map then stays empty,
    // which matches only if the model has no committed pairs either.
    if (db.subDbKeys(sub, &keys)) {
      // A listed key that cannot be read gets a text that no generated value can equal, so the
      // comparison fails and shows it.
      for (const std::string& k : keys.items()) stored[k] = get(sub, k.c_str()).value_or("<unreadable>");
    }
    ASSERT_EQ(stored, model.committed);
  }
}

}  // namespace
}  // namespace zebtest
