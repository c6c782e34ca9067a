// The two text holders of the wide-character system calls, each freeing its
// buffer when it goes out of scope: WidePath, a UTF-16 copy of a UTF-8 text
// for one call, and Utf8Text, a UTF-8 copy of a text a call gave back.
// Hold no system types, so they are safe in a header.
#pragma once

#include <cstdlib>
#include <string>

#include "util/zebutil.h"

namespace zebutil {

class WidePath {
 public:
  // Null text or a failed conversion: get() is null, and the caller treats
  // the path as absent.
  explicit WidePath(const char* text) {
    if (!utf8ToWide(text, &wide_)) {
      std::free(wide_);
      wide_ = nullptr;
    }
  }
  ~WidePath() { std::free(wide_); }
  WidePath(const WidePath&) = delete;
  WidePath& operator=(const WidePath&) = delete;

  explicit operator bool() const { return wide_ != nullptr; }
  // The text for a wide-character call; only where wchar_t is UTF-16
  // (Windows).
  template <typename Wide = wchar_t>
  const Wide* get() const {
    static_assert(sizeof(Wide) == sizeof(char16_t),
                  "WidePath serves the UTF-16 system calls of Windows only");
    return reinterpret_cast<const Wide*>(wide_);
  }

 private:
  char16_t* wide_ = nullptr;
};

class Utf8Text {
 public:
  // Invalid UTF-16 (an unpaired surrogate): the text is empty.
  template <typename Wide>
  explicit Utf8Text(const Wide* wide) {
    static_assert(sizeof(Wide) == sizeof(char16_t), "Utf8Text reads the UTF-16 answers of Windows only");
    if (!wideToMultiByte(reinterpret_cast<const char16_t*>(wide), &text_, kCodePageUtf8)) {
      std::free(text_);
      text_ = nullptr;
    }
  }
  ~Utf8Text() { std::free(text_); }
  Utf8Text(const Utf8Text&) = delete;
  Utf8Text& operator=(const Utf8Text&) = delete;

  std::string str() const { return text_ ? std::string(text_) : std::string(); }

 private:
  char* text_ = nullptr;
};

}  // namespace zebutil
