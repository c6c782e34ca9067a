// UTF-8 <-> UTF-16 conversion with the Windows code-page calls.
#include <cstdlib>
#include <cstring>
#include <string>

#include "check.h"
#include "util/zebutil.h"

namespace {

// Owns one text that a conversion handed out and returns it through std::free when the scope ends,
// so each case wraps its pointer right after the call. A null pointer is harmless there.
struct Freed {
  void* p = nullptr;
  ~Freed() { std::free(p); }
};

ZW_CASE(round_trip_beyond_the_basic_plane) {
  // Cyrillic, CJK and a character that needs a surrogate pair.
  const std::string text = u8"\u043f\u0430\u043f\u043a\u0430 \u6587\u4ef6 \U0001F600";
  char16_t* wide = nullptr;
  ZW_REQUIRE(zebutil::utf8ToWide(text.c_str(), &wide));
  Freed w{wide};
  // Ten characters: 22 bytes in UTF-8, but 11 units here, since the last one becomes the pair D83D
  // DE00.
  const std::u16string expected = u"\u043f\u0430\u043f\u043a\u0430 \u6587\u4ef6 \U0001F600";
  ZW_CHECK(std::u16string(wide) == expected);
  char* back = nullptr;
  ZW_REQUIRE(zebutil::wideToMultiByte(wide, &back, zebutil::kCodePageUtf8));
  Freed b{back};
  ZW_CHECK_EQ(std::string(back), text);
}

ZW_CASE(empty_text_gives_a_lone_terminator) {
  char16_t* wide = nullptr;
  ZW_REQUIRE(zebutil::utf8ToWide("", &wide));
  Freed w{wide};
  // Success must hand out a real buffer even for no text, because wide[0] is read next.
  ZW_REQUIRE(wide != nullptr);
  ZW_CHECK(wide[0] == u'\0');
  char* narrow = nullptr;
  ZW_REQUIRE(zebutil::wideToMultiByte(u"", &narrow, zebutil::kCodePageUtf8));
  Freed n{narrow};
  ZW_REQUIRE(narrow != nullptr);
  ZW_CHECK(narrow[0] == '\0');
}

ZW_CASE(refusals_allocate_nothing) {
  ZW_CHECK(!zebutil::utf8ToWide("text", nullptr));
  // A non-null junk pointer, never dereferenced or freed: finding null afterwards proves that the
  // refusing call itself wrote it.
  char16_t* wide = reinterpret_cast<char16_t*>(1);
  ZW_CHECK(!zebutil::utf8ToWide(nullptr, &wide));
  ZW_CHECK(wide == nullptr);
  // Invalid UTF-8 (a lone continuation byte, a truncated sequence) and an
  // unpaired surrogate are refused, never replaced.
  const char* badUtf8[] = {"a\x80z", "\xe6\x96", "\xc0\xaf"};
  for (const char* bad : badUtf8) {
    // Set afresh for each row, as the previous refusal left null behind.
    wide = reinterpret_cast<char16_t*>(1);
    ZW_CHECK(!zebutil::utf8ToWide(bad, &wide));
    ZW_CHECK(wide == nullptr);
  }
  // A high surrogate must be followed by a low one; here 'z' follows.
  const char16_t lone[] = {u'a', static_cast<char16_t>(0xD800), u'z', 0};
  char* narrow = reinterpret_cast<char*>(1);
  ZW_CHECK(!zebutil::wideToMultiByte(lone, &narrow, zebutil::kCodePageUtf8));
  ZW_CHECK(narrow == nullptr);
  ZW_CHECK(!zebutil::wideToMultiByte(u"x", nullptr, zebutil::kCodePageUtf8));
}

}  // namespace
