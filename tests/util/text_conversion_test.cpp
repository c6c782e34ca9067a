// utf8ToWide and wideToMultiByte.
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "util/zebutil.h"

namespace {

// One text in both encodings, so each row checks both directions against fixed values and not just
// against each other.
struct Text {
  const char* name;
  std::string utf8;
  std::u16string utf16;
};

// Frees what a conversion left in out.
template <typename T>
struct Freed {
  T* p = nullptr;
  // Freeing null does nothing, so a refused conversion needs no special handling; a buffer must
  // come from the malloc family.
  ~Freed() { std::free(p); }
};

TEST(TextConversionTest, ValidTextRoundTrips) {
  // The "latin" bytes are split before the "e" because a hex escape would take it in as another
  // digit. U+1F600 is four bytes in UTF-8 and the pair D83D DE00 in UTF-16.
  const std::vector<Text> cases = {
      {"empty", "", u""},
      {"ascii", "abc/def", u"abc/def"},
      {"latin",
       "Gr\xC3\xBC\xC3\x9F"
       "e",
       u"Gr\u00FC\u00DFe"},
      {"cjk and cyrillic", "\xE6\x97\xA5\xE6\x9C\xAC-\xD0\xB4\xD0\xB0", u"\u65E5\u672C-\u0434\u0430"},
      {"beyond the BMP", "a\xF0\x9F\x98\x80z", u"a\U0001F600z"},
      {"largest code point", "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
  };
  for (const Text& c : cases) {
    SCOPED_TRACE(c.name);
    Freed<char16_t> wide;
    ASSERT_TRUE(zebutil::utf8ToWide(c.utf8.c_str(), &wide.p));
    // Holds for the empty text too: success gives a buffer with just a terminator, never null.
    ASSERT_NE(wide.p, nullptr);
    // The string is built up to the first zero unit, so the terminator is checked along with the
    // text.
    EXPECT_EQ(std::u16string(wide.p), c.utf16);

    Freed<char> narrow;
    ASSERT_TRUE(zebutil::wideToMultiByte(c.utf16.c_str(), &narrow.p, zebutil::kCodePageUtf8));
    ASSERT_NE(narrow.p, nullptr);
    EXPECT_EQ(std::string(narrow.p), c.utf8);
  }
}

TEST(TextConversionTest, InvalidInputGivesFalseAndNoBuffer) {
  const std::vector<std::string> badUtf8 = {
      "\xFF",              // never a UTF-8 byte
      "ab\xC3",            // cut off before the terminator
      "\xC3(",             // continuation missing
      "\xC0\xAF",          // overlong '/'
      "\xED\xA0\x80",      // a surrogate encoded
      "\xF4\x90\x80\x80",  // above U+10FFFF
  };
  for (const std::string& text : badUtf8) {
    Freed<char16_t> wide;
    wide.p = nullptr;
    EXPECT_FALSE(zebutil::utf8ToWide(text.c_str(), &wide.p)) << testing::PrintToString(text);
    // A null result keeps a failure apart from an empty text, which does give a buffer.
    EXPECT_EQ(wide.p, nullptr);
  }
  const std::vector<std::u16string> badUtf16 = {
      {char16_t(0xD83D), u'a'},  // high surrogate without its pair
      {char16_t(0xDE00)},        // low surrogate alone
      {u'a', char16_t(0xD83D)},  // high surrogate before the terminator
  };
  for (const std::u16string& text : badUtf16) {
    Freed<char> narrow;
    EXPECT_FALSE(zebutil::wideToMultiByte(text.c_str(), &narrow.p, zebutil::kCodePageUtf8));
    EXPECT_EQ(narrow.p, nullptr);
  }
}

TEST(TextConversionTest, NullArgumentsAndOtherCodePagesAreRefused) {
  // Starts as a non-null address that is never read through, so null afterwards proves the call
  // cleared it even though the input was null.
  char16_t* wide = reinterpret_cast<char16_t*>(&wide);  // must be cleared
  EXPECT_FALSE(zebutil::utf8ToWide(nullptr, &wide));
  EXPECT_EQ(wide, nullptr);
  EXPECT_FALSE(zebutil::utf8ToWide("abc", nullptr));

  char* narrow = nullptr;
  EXPECT_FALSE(zebutil::wideToMultiByte(nullptr, &narrow, zebutil::kCodePageUtf8));
  EXPECT_FALSE(zebutil::wideToMultiByte(u"abc", nullptr, zebutil::kCodePageUtf8));
  // The text is plain ASCII, so only the code page can be the reason for the refusal.
  EXPECT_FALSE(zebutil::wideToMultiByte(u"abc", &narrow, 1252));
  EXPECT_EQ(narrow, nullptr);
}

}  // namespace
