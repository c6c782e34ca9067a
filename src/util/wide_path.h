// A UTF-16 copy of a UTF-8 text for one wide-character system call, freed
// when it goes out of scope. Shared by the Windows files of the platform
// layer; holds no system types, so it is safe in a header.
#pragma once

#include <cstdlib>

#include "util/zebutil.h"

namespace zebutil {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "WidePath serves the UTF-16 system calls of Windows only");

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
  const wchar_t* get() const { return reinterpret_cast<const wchar_t*>(wide_); }

 private:
  char16_t* wide_ = nullptr;
};

}  // namespace zebutil
