// ConfigValue copying and ownership, and the number conversions of host
// answers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "report/config_value_ops.h"

namespace zebsdk {
namespace {

// Fills the fields directly instead of going through a factory, so a test can build kinds outside
// the enum and payload bytes that the kind does not define.
ConfigValue withBits(uint32_t kind, uint64_t bits) {
  ConfigValue v;
  v.type = static_cast<ConfigValueType>(kind);
  v.payload.bits = bits;
  return v;
}

// Each row goes through both the copy constructor and copy assignment, which must agree. There is
// no String row: its payload is an owned pointer, so a made-up pattern would be followed and
// freed.
TEST(ConfigValueTest, CopiesOnlyTheBytesTheKindDefines) {
  constexpr uint64_t kAllOnes = ~uint64_t{0};
  struct Case {
    uint32_t kind;
    uint64_t bits;
    // The whole 64-bit payload expected in the copy. Bytes the kind does not define must come out
    // as zero, not as leftovers of the source.
    uint64_t copiedBits;
  };
  const Case cases[] = {
      {0, 0, 0},                                          // Empty
      {1, 0xFFFFFFFFFFFFFF01ull, 0x01},                   // Bool: first byte
      {2, 0xFFFFFFFF80000001ull, 0x80000001ull},          // Int32: first four bytes
      {3, kAllOnes, kAllOnes},                            // Int64
      {4, 0x0123456789ABCDEFull, 0x0123456789ABCDEFull},  // unnamed: copied unchanged
      {6, 0x00007F0012345678ull, 0x00007F0012345678ull},  // Pointer, not owned
      {7, kAllOnes, 0},                                   // outside 1..6: kind alone
      {0xFFFFFFFFu, kAllOnes, 0},
  };
  // Row 2 shows the difference between copying bytes and widening: 0xFFFFFFFF80000001 must become
  // 0x80000001. Sign-extending the negative Int32 would give the upper four bytes back as ones and
  // fail the comparison.
  for (const Case& c : cases) {
    SCOPED_TRACE("kind " + std::to_string(c.kind));
    ConfigValue source = withBits(c.kind, c.bits);
    ConfigValue copy(source);
    EXPECT_EQ(static_cast<uint32_t>(copy.type), c.kind);
    EXPECT_EQ(copy.payload.bits, c.copiedBits);
    // The target starts with a payload of 5, so assignment also has to wipe what was there. For
    // kind 7 the expected bits are 0, and a 5 left behind would show.
    ConfigValue assigned = ConfigValue::makeInt32(5);
    assigned = source;
    EXPECT_EQ(static_cast<uint32_t>(assigned.type), c.kind);
    EXPECT_EQ(assigned.payload.bits, c.copiedBits);
    source.payload.bits = 0;  // Never free what a test made up.
    source.type = ConfigValueType::Empty;
  }
}

TEST(ConfigValueTest, StringCopiesOwnIndependentBuffers) {
  ConfigValue one = ConfigValue::makeString("x");
  ConfigValue copy(one);
  ASSERT_EQ(copy.type, ConfigValueType::String);
  ASSERT_NE(copy.payload.stringValue, nullptr);
  EXPECT_NE(copy.payload.stringValue, one.payload.stringValue);
  EXPECT_STREQ(copy.text(), "x");
  // Writing through one buffer and reading through the other proves the texts are separate, beyond
  // the pointers merely being different.
  one.payload.stringValue[0] = 'y';
  EXPECT_STREQ(copy.text(), "x");
  // Both destructors free their own buffer: ASan catches a double free or a
  // leak here.

  ConfigValue assigned = ConfigValue::makeString("old text");
  assigned = one;  // frees "old text"
  EXPECT_STREQ(assigned.text(), "y");
  const ConfigValue& alias = assigned;
  // An assignment that freed its old buffer before reading the source would read freed memory
  // here, because both are the same buffer.
  assigned = alias;  // self-assignment keeps the text
  EXPECT_STREQ(assigned.text(), "y");
}

TEST(ConfigValueTest, EmptyTextBecomesANullString) {
  // A host-made String with an empty text (malloc'd, as the host must).
  ConfigValue hostEmpty;
  hostEmpty.type = ConfigValueType::String;
  // One zeroed byte is a complete empty C string. The pointer is not null, so the copy below has
  // to look at the text itself to decide that it is empty.
  hostEmpty.payload.stringValue = static_cast<char*>(std::calloc(1, 1));
  ConfigValue copy(hostEmpty);
  EXPECT_EQ(copy.type, ConfigValueType::String);
  EXPECT_EQ(copy.payload.stringValue, nullptr);
  // A String with a null pointer still reads as "", while text() on an Empty value gives nullptr,
  // as the reset test checks. Callers can therefore tell an empty String from no value.
  EXPECT_STREQ(copy.text(), "");

  EXPECT_EQ(ConfigValue::makeString("").payload.stringValue, nullptr);
  EXPECT_EQ(ConfigValue::makeString(nullptr).payload.stringValue, nullptr);
  ConfigValue nullCopy(ConfigValue::makeString(nullptr));
  EXPECT_EQ(nullCopy.type, ConfigValueType::String);
  EXPECT_EQ(nullCopy.payload.stringValue, nullptr);
}

TEST(ConfigValueTest, ResetAndMoveLeaveEmpty) {
  ConfigValue v = ConfigValue::makeString("text");
  ConfigValue moved(std::move(v));
  // The source must give up its pointer as well as its kind. If it kept either as a live String,
  // both destructors would free the same buffer.
  EXPECT_EQ(v.type, ConfigValueType::Empty);  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(v.payload.bits, 0u);
  EXPECT_STREQ(moved.text(), "text");
  moved.reset();
  EXPECT_EQ(moved.type, ConfigValueType::Empty);
  EXPECT_EQ(moved.payload.bits, 0u);
  EXPECT_EQ(moved.text(), nullptr);
}

ConfigValue text(const char* t) {
  return ConfigValue::makeString(t);
}

// Sets only the kind and leaves the default payload. makeString("") also stores a null pointer, so
// the "empty text" and "null text" rows give the conversions the same state by two routes.
ConfigValue nullText() {
  ConfigValue v;
  v.type = ConfigValueType::String;
  return v;
}

// Only an Int32, or a String made of nothing but digits that fits, converts; the rest give 0, so a
// caller cannot tell a failure from a real 0. Range is judged by value and not by length: thirty
// characters of zeros ending in 42 give 42, while 2147483648 gives 0.
TEST(ConfigValueOpsTest, ToInt32) {
  struct Case {
    const char* name;
    ConfigValue value;
    int32_t expected;
  };
  const Case cases[] = {
      {"Int32", ConfigValue::makeInt32(7), 7},
      {"negative Int32", ConfigValue::makeInt32(-5), -5},
      {"digits", text("42"), 42},
      {"leading zeros", text("0042"), 42},
      {"many leading zeros", text("000000000000000000000000000042"), 42},
      {"zero", text("0"), 0},
      {"largest", text("2147483647"), 2147483647},
      {"one past the largest", text("2147483648"), 0},
      {"overlong digits", text("99999999999999999999999999"), 0},
      {"letter", text("4a"), 0},
      {"minus sign", text("-1"), 0},
      {"plus sign", text("+1"), 0},
      {"space", text(" 1"), 0},
      {"trailing space", text("1 "), 0},
      {"empty text", text(""), 0},
      {"null text", nullText(), 0},
      {"Int64 is not narrowed", ConfigValue::makeInt64(7), 0},
      {"Bool", ConfigValue::makeBool(true), 0},
      {"Pointer", ConfigValue::makePointer(reinterpret_cast<void*>(0x10)), 0},
      {"Empty", ConfigValue(), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(toInt32(c.value), c.expected) << c.name;
}

// The same rules for 64 bits, and just as strict about kind: an Int32 of 7 gives 0. Negative
// numbers pass only as a native Int64, so -1 is kept but the text "-12" gives 0.
TEST(ConfigValueOpsTest, ToInt64) {
  // 2^40 is 1099511627776, whose low 32 bits are all zero. A conversion that passed through 32
  // bits would return 0 and fail the row.
  constexpr int64_t kBeyond32 = int64_t{1} << 40;
  struct Case {
    const char* name;
    ConfigValue value;
    int64_t expected;
  };
  const Case cases[] = {
      {"Int64 beyond 32 bits", ConfigValue::makeInt64(kBeyond32), kBeyond32},
      {"negative Int64", ConfigValue::makeInt64(-1), -1},
      {"its decimal text", text(std::to_string(kBeyond32).c_str()), kBeyond32},
      {"largest", text("9223372036854775807"), std::numeric_limits<int64_t>::max()},
      {"one past the largest", text("9223372036854775808"), 0},
      {"overlong digits", text("123456789012345678901234567890"), 0},
      {"leading zeros", text("000000000000000000000001"), 1},
      {"letter", text("12x"), 0},
      {"minus sign", text("-12"), 0},
      {"empty text", text(""), 0},
      {"null text", nullText(), 0},
      {"Int32 is not widened", ConfigValue::makeInt32(7), 0},
      {"Bool", ConfigValue::makeBool(true), 0},
      {"Empty", ConfigValue(), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(toInt64(c.value), c.expected) << c.name;
}

}  // namespace
}  // namespace zebsdk
