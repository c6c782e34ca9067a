// The list and dictionary adapters as the SDK sees them through their
// interfaces, and as a host sees them through the standard containers.
#include <gtest/gtest.h>
#include <zebsdk/client.h>

#include <string>
#include <vector>

namespace {

using zebsdk::client::Configs;
using zebsdk::client::StringList;

// What the SDK reads through the interface: NUL-terminated texts.
std::vector<std::pair<std::string, std::string>> viaInterface(IConfigs& bag) {
  // Building a std::string from a char pointer stops at the first NUL and needs a non-null
  // pointer, so this suits only pairs without embedded NULs and indexes below count().
  std::vector<std::pair<std::string, std::string>> out;
  for (uint64_t i = 0; i < bag.count(); ++i) out.emplace_back(bag.keyAt(i), bag.valueAt(i));
  return out;
}

TEST(ConfigsTest, LengthsSelectBytesAndNullsDoNothing) {
  struct Case {
    const char* key;
    int32_t keyLen;
    const char* value;
    int32_t valueLen;
    std::vector<std::pair<std::string, std::string>> expected;
  };
  const Case cases[] = {
      {"abcdef", 0, "xyz", -1, {{"abcdef", "xyz"}}},  // below 1: the whole texts
      {"abcdef", 3, "xyz", 2, {{"abc", "xy"}}},       // the first len bytes
      {nullptr, 0, "v", 0, {}},
      {"k", 0, nullptr, 0, {}},
  };
  for (const Case& c : cases) {
    Configs bag;
    bag.setValue(c.key, c.keyLen, c.value, c.valueLen);
    EXPECT_EQ(bag.pairs(), c.expected) << (c.key ? c.key : "(null)") << " " << c.keyLen;
    // A null key or value is ignored without counting as a failure.
    EXPECT_FALSE(bag.failed());
  }
}

TEST(ConfigsTest, KeepsNulBytesWhereLengthsCarryThem) {
  Configs bag;
  const char key[] = {'k', '\0', '1'};
  // The last byte is a NUL as well, so a copy that trimmed trailing NULs would fail here.
  const char value[] = {'v', '\0', 'w', '\0'};
  bag.setValue(key, 3, value, 4);
  ASSERT_EQ(bag.pairs().size(), 1u);
  EXPECT_EQ(bag.pairs()[0].first, std::string(key, 3));
  EXPECT_EQ(bag.pairs()[0].second, std::string(value, 4));
  // Stops the test on null, because the next line dereferences the result.
  ASSERT_NE(bag.find(std::string_view(key, 3)), nullptr);
  EXPECT_EQ(*bag.find(std::string_view(key, 3)), std::string(value, 4));
  // Another key that differs only after the NUL is another pair.
  const char otherKey[] = {'k', '\0', '2'};
  bag.setValue(otherKey, 3, "x", 1);
  EXPECT_EQ(bag.count(), 2u);
}

TEST(ConfigsTest, ReplacingKeepsThePlaceAndRemovingClosesTheGap) {
  Configs bag;
  bag.setValue("a", "1");
  bag.setValue("b", "2");
  bag.setValue("c", "3");
  // Setting "a" again changes the value in slot 0 and does not append, so the order stays a, b, c.
  bag.setValue("a", "4");
  EXPECT_EQ(viaInterface(bag),
            (std::vector<std::pair<std::string, std::string>>{{"a", "4"}, {"b", "2"}, {"c", "3"}}));

  // Removing "b" moves "c" from slot 2 to slot 1; an absent or null key changes nothing.
  bag.remove("b");
  bag.remove("absent");
  bag.remove(nullptr);
  EXPECT_EQ(viaInterface(bag), (std::vector<std::pair<std::string, std::string>>{{"a", "4"}, {"c", "3"}}));
  EXPECT_STREQ(bag.getValue("c"), "3");  // the index follows the move
  EXPECT_EQ(bag.getValue("b"), nullptr);
  // Slot 2 held "c" before the removal and is now one past the end, which answers null.
  EXPECT_EQ(bag.keyAt(2), nullptr);
  EXPECT_EQ(bag.valueAt(2), nullptr);
  EXPECT_EQ(bag.getValue(nullptr), nullptr);

  bag.clear();
  EXPECT_EQ(bag.count(), 0u);
  EXPECT_EQ(bag.keyAt(0), nullptr);
  EXPECT_EQ(bag.getValue("a"), nullptr);
}

TEST(ConfigsTest, LargeBagsKeepOrderAndLookups) {
  constexpr int kPairs = 100000;
  Configs bag;
  // Keys go in from the highest number down, so key i lands in slot 99999 - i: key0 in the last
  // slot, key997 in slot 99002. This tells insertion order apart from sorted or numeric order.
  for (int i = kPairs - 1; i >= 0; --i) ASSERT_TRUE(bag.set("key" + std::to_string(i), std::to_string(i)));
  ASSERT_EQ(bag.count(), static_cast<uint64_t>(kPairs));
  // A step of 997 samples 101 keys, from key0 up to key99700 in slot 299.
  for (int i = 0; i < kPairs; i += 997) {
    EXPECT_STREQ(bag.keyAt(static_cast<uint64_t>(kPairs - 1 - i)), ("key" + std::to_string(i)).c_str());
    EXPECT_STREQ(bag.getValue(("key" + std::to_string(i)).c_str()), std::to_string(i).c_str());
  }
  // key50000 sits in slot 49999, so every later pair moves up by one, and key0 goes from slot
  // 99999 to 99998. Its lookup must still find it there.
  bag.remove("key50000");
  EXPECT_EQ(bag.count(), static_cast<uint64_t>(kPairs - 1));
  EXPECT_STREQ(bag.getValue("key0"), "0");  // behind the removed one
}

TEST(StringListTest, CopiesWhatTheSdkAddsAndAnswersOutOfRangeWithNull) {
  StringList list;
  EXPECT_EQ(list.size(), 0u);
  EXPECT_EQ(list.at(0), nullptr);
  std::string text = "first";
  list.add(text.c_str());
  // Changing the source after add() shows that the list holds its own copy and not the caller's
  // pointer.
  text = "changed";
  list.add(nullptr);  // an empty text, not a crash
  list.add("");
  EXPECT_EQ(list.items(), (std::vector<std::string>{"first", "", ""}));
  EXPECT_STREQ(list.at(0), "first");
  // Three items fill indexes 0 to 2, so 3 is the first one out of range.
  EXPECT_EQ(list.at(3), nullptr);
  std::vector<std::string> taken = list.take();
  EXPECT_EQ(taken.size(), 3u);
  // The size is checked only after clear(), so this test does not settle what take() alone leaves
  // in the list.
  list.clear();
  EXPECT_EQ(list.size(), 0u);
  EXPECT_FALSE(list.failed());
}

}  // namespace
