// ZEBArgsValue: the first value stored for a key wins.
#include <gtest/gtest.h>

#include "report/zeb_args_value.h"

namespace zebsdk {
namespace {

void* fakePointer(uintptr_t n) {
  return reinterpret_cast<void*>(n);
}

TEST(ArgsValueTest, FirstInsertWins) {
  ZEBArgsValue map;
  map.insert("k", ConfigValue::makePointer(fakePointer(1)));
  map.insert("k", ConfigValue::makePointer(fakePointer(2)));
  ConfigValue out;
  ASSERT_TRUE(map.getValue("k", out));
  EXPECT_EQ(out.type, ConfigValueType::Pointer);
  EXPECT_EQ(out.payload.pointerValue, fakePointer(1));
  EXPECT_TRUE(map.contains("k"));
}

TEST(ArgsValueTest, AbsentAndNullKeys) {
  ZEBArgsValue map;
  ConfigValue out;
  EXPECT_FALSE(map.getValue("k", out));
  EXPECT_EQ(out.type, ConfigValueType::Empty);
  map.insert(nullptr, ConfigValue::makePointer(fakePointer(1)));
  EXPECT_FALSE(map.contains(nullptr));
  EXPECT_FALSE(map.getValue(nullptr, out));
  map.insert("k", ConfigValue::makePointer(fakePointer(1)));
  EXPECT_FALSE(map.getValue("other", out));
  EXPECT_EQ(out.type, ConfigValueType::Empty);
}

// The map holds its own copy: a String stored and then freed by the caller
// stays readable (and is freed once, by the map).
TEST(ArgsValueTest, HoldsItsOwnCopies) {
  ZEBArgsValue map;
  {
    ConfigValue text = ConfigValue::makeString("value");
    map.insert("s", text);
  }
  ConfigValue out;
  ASSERT_TRUE(map.getValue("s", out));
  EXPECT_STREQ(out.text(), "value");
}

}  // namespace
}  // namespace zebsdk
