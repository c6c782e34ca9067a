/*
 * Reads file status and finds the program's own folder through the wide-character calls, with
 * UTF-8 on the caller's side, so names do not depend on the ANSI code page.
 */
#include <windows.h>

#include <sys/stat.h>

#include <string>

int zebwin_stat_utf8(const char* path, struct stat* out) {
  const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, nullptr, 0);
  // Invalid UTF-8 gives 0 here and ends as -1, like a missing file.
  if (n <= 0) return -1;
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, path, -1, wide.data(), n);
  struct _stat64 st;
  if (_wstat64(wide.c_str(), &st) != 0) return -1;
  *out = {};
  out->st_mode = st.st_mode;
  out->st_size = static_cast<decltype(out->st_size)>(st.st_size);
  out->st_mtime = static_cast<decltype(out->st_mtime)>(st.st_mtime);
  return 0;
}

namespace zebwin_compat {

std::string besideThisProgram(const char* relative) {
  wchar_t name[MAX_PATH * 4];
  const DWORD n = GetModuleFileNameW(nullptr, name, static_cast<DWORD>(sizeof name / sizeof name[0]));
  std::wstring path(name, n);
  // Keeps the last separator, so the relative part is appended as it is: C:\t\a.exe leaves C:\t\.
  path = path.substr(0, path.find_last_of(L"\\/") + 1);
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, path.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(bytes > 0 ? bytes - 1 : 0), '\0');
  WideCharToMultiByte(CP_UTF8, 0, path.c_str(), -1, out.data(), bytes, nullptr, nullptr);
  return out + relative;
}

}  // namespace zebwin_compat
