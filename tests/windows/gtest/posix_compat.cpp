/*
 * Answers a stat query for a UTF-8 path by widening it to UTF-16, asking the 64-bit wide call and
 * copying back three fields.
 */
#include <windows.h>

#include <sys/stat.h>

#include <string>

namespace zebwin_compat {

int statUtf8(const char* path, struct stat* out) {
  // Malformed UTF-8 yields 0 and fails here; n counts the terminator, so "ab" gives 3.
  const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, nullptr, 0);
  if (n <= 0) return -1;
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, path, -1, wide.data(), n);
  struct _stat64 st;
  if (_wstat64(wide.c_str(), &st) != 0) return -1;
  *out = {};
  // Fields other than these three stay zero.
  out->st_mode = st.st_mode;
  out->st_size = static_cast<decltype(out->st_size)>(st.st_size);
  out->st_mtime = static_cast<decltype(out->st_mtime)>(st.st_mtime);
  return 0;
}

}  // namespace zebwin_compat
