// The one rule for which kept data files a repair removes, as the library
// and zebcfg both apply it: only files marked salvaged, never the file just
// kept, the oldest first, and only while the folder is past a bound.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "recovery/kept_rule.h"

namespace zebsdk {
namespace kept {
namespace {

constexpr uint64_t kMiB = 1 << 20;

// What a caller removes, by the rule, given the files and the free space:
// removals in order while beyond the bounds, each assumed to succeed.
std::vector<std::string> removedBy(const std::vector<KeptFile>& all, uint64_t freeBytes) {
  uint64_t total = 0;
  for (const KeptFile& k : all) total += k.bytes;
  size_t count = all.size();
  std::vector<std::string> removed;
  bool tooMany = false;
  for (const size_t i : removalOrder(all)) {
    if (!beyondBounds(count, total, freeBytes, &tooMany)) break;
    removed.push_back(all[i].path);
    --count;
    total -= all[i].bytes;
    freeBytes += all[i].bytes;
  }
  return removed;
}

KeptFile marked(const std::string& path, int64_t keptMs, uint64_t bytes = kMiB) {
  return KeptFile{path, bytes, true, keptMs, false};
}
KeptFile unmarked(const std::string& path, uint64_t bytes = kMiB) {
  return KeptFile{path, bytes, false, 0, false};
}
KeptFile justKept(const std::string& path, int64_t keptMs, uint64_t bytes = kMiB) {
  return KeptFile{path, bytes, true, keptMs, true};
}

TEST(KeptRule, RemovesOnlyMarkedFilesOldestFirstWhilePastABound) {
  const uint64_t plenty = 1000 * kMiB;
  const struct {
    const char* what;
    std::vector<KeptFile> files;
    uint64_t freeBytes;
    std::vector<std::string> removed;
  } cases[] = {
      {"within both bounds", {marked("a", 1), marked("b", 2), marked("c", 3)}, plenty, {}},
      {"one past the count, the oldest goes",
       {marked("c", 3), marked("a", 1), marked("d", 4), marked("b", 2)},
       plenty,
       {"a"}},
      {"unmarked files count but stay",
       {unmarked("u1"), unmarked("u2"), unmarked("u3"), marked("m", 5), justKept("new", 9)},
       plenty,
       {"m"}},
      {"only unmarked and just kept: nothing goes, past the bound or not",
       {unmarked("u1"), unmarked("u2"), unmarked("u3"), unmarked("u4"), justKept("new", 9)},
       plenty,
       {}},
      {"the just kept file stays though it is the oldest",
       {justKept("new", 0), marked("a", 1), marked("b", 2), marked("c", 3)},
       plenty,
       {"a"}},
      {"past the share of the free disk: the oldest marked go until within",
       {marked("a", 1, 30 * kMiB), marked("b", 2, 30 * kMiB), justKept("new", 3, 30 * kMiB)},
       700 * kMiB,
       {"a"}},
      {"a full disk: every marked file but the new one",
       {marked("a", 1), marked("b", 2), justKept("new", 3)},
       0,
       {"a", "b"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(removedBy(c.files, c.freeBytes), c.removed);
  }
}

TEST(KeptRule, TheMarkGivesBackTheTimeItHolds) {
  int64_t ms = 0;
  EXPECT_TRUE(readMark(markText(1767500000123), &ms));
  EXPECT_EQ(ms, 1767500000123);
  EXPECT_FALSE(readMark("", &ms));
  EXPECT_FALSE(readMark("\n", &ms));
}

}  // namespace
}  // namespace kept
}  // namespace zebsdk
