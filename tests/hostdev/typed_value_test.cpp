// The texts typed values are stored as, and what reads back from texts that
// are not in a type's encoding.
#include <gtest/gtest.h>
#include <zebsdk/client/typed_value.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace {

using zebsdk::client::ValueCodec;
using List = std::vector<std::string>;

// Compares encoded text with fixed literals, round-trips values through encode and decode, then
// feeds decode hand-written texts. The fixed literals matter because a round trip alone would
// still pass if both directions changed together, while texts already stored would stop reading
// back. The last test marks the limit of what decode accepts, and an empty optional is its one
// answer beyond that limit.
TEST(TypedValueTest, EachTypeHasOneReadableEncoding) {
  EXPECT_EQ(ValueCodec<int>::encode(-42), "-42");
  EXPECT_EQ(ValueCodec<uint64_t>::encode(std::numeric_limits<uint64_t>::max()), "18446744073709551615");
  EXPECT_EQ(ValueCodec<int64_t>::encode(std::numeric_limits<int64_t>::min()), "-9223372036854775808");
  EXPECT_EQ(ValueCodec<bool>::encode(true), "true");
  EXPECT_EQ(ValueCodec<bool>::encode(false), "false");
  EXPECT_EQ(ValueCodec<double>::encode(0.1), "0.1");
  EXPECT_EQ(ValueCodec<double>::encode(-2.5), "-2.5");
  EXPECT_EQ(ValueCodec<double>::encode(1e300), "1e+300");
  EXPECT_EQ(ValueCodec<double>::encode(std::numeric_limits<double>::infinity()), "inf");
  EXPECT_EQ(ValueCodec<double>::encode(std::nan("")), "nan");
  EXPECT_EQ(ValueCodec<List>::encode({}), "[]");
  EXPECT_EQ(ValueCodec<List>::encode({"a", "b c"}), R"(["a","b c"])");
  EXPECT_EQ(ValueCodec<List>::encode({"say \"hi\"", "back\\slash", "two\nlines", std::string("\x01", 1)}),
            R"(["say \"hi\"","back\\slash","two\nlines","\u0001"])");
}

TEST(TypedValueTest, ValuesReadBackExactly) {
  // The values cover fractions with no exact binary form, a negative zero, and the largest,
  // smallest normal and smallest subnormal doubles. The comparison is exact, so an encoding with
  // too few digits fails.
  for (double d : {0.1, -0.0, 1.0 / 3.0, 6.02214076e23, std::numeric_limits<double>::min(),
                   std::numeric_limits<double>::max(), std::numeric_limits<double>::denorm_min()}) {
    const auto back = ValueCodec<double>::decode(ValueCodec<double>::encode(d));
    ASSERT_TRUE(back) << d;
    EXPECT_EQ(*back, d);
    // -0.0 equals 0.0, so only the sign bit shows a lost minus.
    EXPECT_EQ(std::signbit(*back), std::signbit(d));
  }
  EXPECT_EQ(ValueCodec<float>::decode(ValueCodec<float>::encode(0.1f)), 0.1f);
  const List items = {"", "plain", "ü and 中", "\"\\/\b\f\n\r\t", "\x1f"};
  EXPECT_EQ(ValueCodec<List>::decode(ValueCodec<List>::encode(items)), items);
  // 128 does not fit in int8_t, so parsing the digits first and negating them afterwards in that
  // type would fail here.
  EXPECT_EQ(ValueCodec<int8_t>::decode("-128"), int8_t{-128});
}

// What a person may have typed (zebcfg set) or another program stored.
TEST(TypedValueTest, TextsOutsideTheEncodingReadAsNothing) {
  struct IntCase {
    const char* text;
    std::optional<int> expected;
  };
  // The whole text must be the number: a plus sign, a space on either side or a trailing letter
  // gives nothing, and so does 99999999999, which is beyond a 32-bit int.
  const IntCase ints[] = {{"7", 7},
                          {"-7", -7},
                          {"+7", std::nullopt},
                          {" 7", std::nullopt},
                          {"7 ", std::nullopt},
                          {"7x", std::nullopt},
                          {"", std::nullopt},
                          {"0x10", std::nullopt},
                          {"99999999999", std::nullopt}};
  for (const IntCase& c : ints) EXPECT_EQ(ValueCodec<int>::decode(c.text), c.expected) << c.text;
  EXPECT_EQ(ValueCodec<uint8_t>::decode("256"), std::nullopt);
  // Must not wrap round to the largest unsigned value.
  EXPECT_EQ(ValueCodec<unsigned>::decode("-1"), std::nullopt);

  // The digits are read as well, though encode writes only the words.
  EXPECT_EQ(ValueCodec<bool>::decode("1"), true);
  EXPECT_EQ(ValueCodec<bool>::decode("0"), false);
  for (const char* text : {"TRUE", "yes", "", "true "})
    EXPECT_EQ(ValueCodec<bool>::decode(text), std::nullopt);

  // 1e999 overflows and gives nothing, not infinity; infinity has to be spelled out.
  for (const char* text : {"", "1,5", "0.1x", "+1", " 1", "1e999", "inff"})
    EXPECT_EQ(ValueCodec<double>::decode(text), std::nullopt) << text;
  EXPECT_TRUE(std::isnan(*ValueCodec<double>::decode("nan")));
  EXPECT_EQ(ValueCodec<double>::decode("-inf"), -std::numeric_limits<double>::infinity());

  EXPECT_EQ(ValueCodec<List>::decode(R"( [ "a" , "b" ] )"), (List{"a", "b"}));
  // The surrogate pair d83d de00 joins into U+1F600, which is the four UTF-8 bytes f0 9f 98 80.
  EXPECT_EQ(ValueCodec<List>::decode(R"(["\u00fc\ud83d\ude00"])"), (List{"\xc3\xbc\xf0\x9f\x98\x80"}));
  // Among the refused lists are a trailing comma, an element that is not a string, text after the
  // bracket, an unknown escape, an escaped NUL, half a surrogate pair and a raw tab.
  for (const char* text : {"", "a,b", "[", R"(["a")", R"(["a",])", R"([1])", R"(["a"]x)", R"(["\q"])",
                           R"(["\u0000"])", R"(["\ud83d"])", "[\"tab\there\"]"})
    EXPECT_EQ(ValueCodec<List>::decode(text), std::nullopt) << text;
}

}  // namespace
