// UTF-8 <-> UTF-16 conversion over the Win32 code-page calls: measure,
// allocate zero-filled, convert.
//
// Invalid input is refused (MB_ERR_INVALID_CHARS, and WC_ERR_INVALID_CHARS
// toward UTF-8) rather than replaced by U+FFFD: a path with a stray byte
// would otherwise name another file, and both platforms answer alike.
#include <windows.h>

#include <cstdlib>
#include <new>

#include "util/zebutil.h"

namespace zebutil {
namespace {

void* allocateZeroed(size_t units, size_t unitSize) {
  void* buffer = std::calloc(units, unitSize);
  if (!buffer) throw std::bad_alloc();
  return buffer;
}

}  // namespace

bool utf8ToWide(const char* text, char16_t** out) {
  if (!out) return false;
  *out = nullptr;
  if (!text) return false;
  const int units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, nullptr, 0);
  if (units <= 0) return false;
  auto* buffer = static_cast<wchar_t*>(allocateZeroed(static_cast<size_t>(units), sizeof(wchar_t)));
  *out = reinterpret_cast<char16_t*>(buffer);
  return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, buffer, units) != 0;
}

bool wideToMultiByte(const char16_t* text, char** out, uint32_t codePage) {
  if (!out) return false;
  *out = nullptr;
  if (!text) return false;
  const auto* wide = reinterpret_cast<const wchar_t*>(text);
  // The flag is refused by the other code pages, which have no invalid
  // sequences of their own to report.
  const DWORD flags = codePage == CP_UTF8 ? WC_ERR_INVALID_CHARS : 0;
  const int bytes = WideCharToMultiByte(codePage, flags, wide, -1, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return false;
  auto* buffer = static_cast<char*>(allocateZeroed(static_cast<size_t>(bytes), 1));
  *out = buffer;
  return WideCharToMultiByte(codePage, flags, wide, -1, buffer, bytes, nullptr, nullptr) != 0;
}

}  // namespace zebutil
