// ZEBReportArgs: the insertion-ordered text dictionary the host reads
// through the IConfigs table.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "report/zeb_report_args.h"

namespace zebsdk {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Enumerates a bag the way a host does: through the table, by index.
Pairs enumerate(IConfigs& bag) {
  Pairs out;
  // count() is asked again on each step, and the valid indexes run from 0 to count() - 1.
  for (uint64_t i = 0; i < bag.count(); ++i) {
    const char* k = bag.keyAt(i);
    const char* v = bag.valueAt(i);
    // Building a std::string from a null pointer is undefined, so a null becomes a visible marker
    // that fails the comparison instead.
    out.emplace_back(k ? k : "<null>", v ? v : "<null>");
  }
  return out;
}

struct BagCase {
  const char* name;
  // Takes the interface rather than the concrete bag, so the steps use the same calls a host has.
  std::function<void(IConfigs&)> ops;
  // Compared as a vector, so the order of the entries counts as much as their texts.
  Pairs expected;
};

TEST(ReportArgsTest, OperationsGiveTheExpectedEnumeration) {
  const BagCase cases[] = {
      {"same key twice keeps one entry with the second value",
       [](IConfigs& b) {
         b.setValue("k", "1");
         b.setValue("k", "2");
       },
       {{"k", "2"}}},
      {"a re-set key keeps its first place",
       [](IConfigs& b) {
         b.setValue("a", "1");
         b.setValue("b", "2");
         b.setValue("a", "3");
       },
       {{"a", "3"}, {"b", "2"}}},
      {"removing the middle key moves the last forward",
       [](IConfigs& b) {
         b.setValue("a", "1");
         b.setValue("b", "2");
         b.setValue("c", "3");
         // "c" moves from index 2 to index 1; the entries stay dense, with no gap left for the
         // enumeration to meet.
         b.remove("b");
       },
       {{"a", "1"}, {"c", "3"}}},
      {"removing an absent or null key changes nothing",
       [](IConfigs& b) {
         b.setValue("a", "1");
         b.remove("zz");
         b.remove(nullptr);
       },
       {{"a", "1"}}},
      {"a removed key comes back at the end",
       [](IConfigs& b) {
         b.setValue("a", "1");
         b.setValue("b", "2");
         b.remove("a");
         // Removal forgets the key's place, so this set appends. Without the remove, "a" would
         // have kept index 0.
         b.setValue("a", "4");
       },
       {{"b", "2"}, {"a", "4"}}},
      {"lengths below 1 take whole texts",
       [](IConfigs& b) { b.setValue("key", 0, "value", -1); },
       {{"key", "value"}}},
      {"a key length takes a prefix and leaves the longer key alone",
       [](IConfigs& b) {
         b.setValue("abcdef", "long");
         // Only the first three characters form the key, so this stores "abc" beside "abcdef". The
         // value length 0 takes all of "short".
         b.setValue("abcdef", 3, "short", 0);
         b.setValue("k", 0, "vwxyz", 2);
       },
       {{"abcdef", "long"}, {"abc", "short"}, {"k", "vw"}}},
      {"null key or value stores nothing",
       [](IConfigs& b) {
         b.setValue(nullptr, "v");
         b.setValue("k", nullptr);
         // The overload with lengths needs its own null checks, since a length below 1 means
         // measuring the text.
         b.setValue(nullptr, 0, "v", 0);
         b.setValue("k", 0, nullptr, 0);
       },
       {}},
      {"empty texts are valid fields", [](IConfigs& b) { b.setValue("", ""); }, {{"", ""}}},
      {"clear empties the bag and it fills again from the start",
       [](IConfigs& b) {
         b.setValue("a", "1");
         b.setValue("b", "2");
         b.clear();
         b.setValue("c", "3");
       },
       {{"c", "3"}}},
  };
  for (const BagCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh bag for each case, so no entry carries over from the one before.
    ZEBReportArgs bag;
    c.ops(bag);
    EXPECT_EQ(enumerate(bag), c.expected);
  }
}

TEST(ReportArgsTest, LookupsOutsideTheBagGiveNull) {
  ZEBReportArgs bag;
  IConfigs& table = bag;
  EXPECT_EQ(table.keyAt(0), nullptr);
  table.setValue("a", "1");
  table.setValue("b", "2");
  EXPECT_STREQ(table.getValue("b"), "2");
  EXPECT_EQ(table.getValue("c"), nullptr);
  EXPECT_EQ(table.getValue(nullptr), nullptr);
  // With two entries the last valid index is 1, so 2 is the first one outside.
  EXPECT_EQ(table.keyAt(2), nullptr);
  EXPECT_EQ(table.valueAt(2), nullptr);
  // The largest index catches a bounds check that does arithmetic first: index + 1 would wrap to 0
  // and pass as smaller than the count.
  EXPECT_EQ(table.keyAt(UINT64_MAX), nullptr);
  table.clear();
  EXPECT_EQ(table.count(), 0u);
  EXPECT_EQ(table.keyAt(0), nullptr);
  EXPECT_EQ(table.getValue("a"), nullptr);
}

// Destroyed through the interface, as the report holder does.
TEST(ReportArgsTest, DestroysThroughTheInterface) {
  std::unique_ptr<IConfigs> bag = std::make_unique<ZEBReportArgs>();
  // The text belongs to a temporary that dies at the end of this statement, so the bag cannot keep
  // the pointer. A hundred characters also exceed the inline buffer of the common std::string
  // implementations.
  bag->setValue("k", std::string(100, 'x').c_str());
  bag.reset();  // ASan reports a leak if the derived destructor is skipped.
}

}  // namespace
}  // namespace zebsdk
