// The zebutil operations served by the Windows shell: folder creation with
// every parent and the roaming application-data folder. The shell library is
// large and pulls in the windowing libraries, so it is loaded on first use
// rather than with the module, and stays loaded for the life of the process.
#include <windows.h>

// After <windows.h>, which it needs.
#include <shlobj.h>

#include <cstdlib>
#include <string>

#include "util/layout_rules.h"
#include "util/wide_path.h"
#include "util/zebutil.h"

namespace zebutil {
namespace {

using CreateDirectoryFn = int(WINAPI*)(HWND, LPCWSTR, const SECURITY_ATTRIBUTES*);
using GetFolderPathFn = HRESULT(WINAPI*)(HWND, int, HANDLE, DWORD, LPWSTR);

struct ShellFunctions {
  CreateDirectoryFn createDirectory = nullptr;
  GetFolderPathFn getFolderPath = nullptr;
};

template <typename Fn>
Fn lookUp(HMODULE module, const char* name) {
  // Through the generic function type, which converts to any other.
  return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

// Loaded once; the entries stay null when the library or a function is
// missing, and the operations then fail.
const ShellFunctions& shellFunctions() {
  static const ShellFunctions functions = [] {
    ShellFunctions found;
    // Only the system's own copy: never one planted beside the host.
    HMODULE shell = LoadLibraryExW(L"shell32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!shell && GetLastError() == ERROR_INVALID_PARAMETER) {
      // Systems without the restricted search; shell32 is a known library
      // there, always taken from the system folder.
      shell = LoadLibraryW(L"shell32.dll");
    }
    if (!shell) return found;
    found.createDirectory = lookUp<CreateDirectoryFn>(shell, "SHCreateDirectoryExW");
    found.getFolderPath = lookUp<GetFolderPathFn>(shell, "SHGetFolderPathW");
    return found;
  }();
  return functions;
}

std::string computeAppDataDir() {
  const ShellFunctions& shell = shellFunctions();
  if (!shell.getFolderPath) return std::string();
  wchar_t folder[MAX_PATH] = {};
  const HRESULT hr = shell.getFolderPath(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, folder);
  // An empty answer is no folder either: "" + "\halvorn" would name a path
  // under the current drive's root.
  if (FAILED(hr) || folder[0] == L'\0') return std::string();
  std::string result = Utf8Text(folder).str();
  if (result.empty()) return result;
  return result + pathSeparator() + zebsdk::layout::kVendorFolder;
}

}  // namespace

bool mkpath(const char* path) {
  if (!path || isDirExist(path)) return false;
  // Every other file call takes either separator; the shell's folder
  // creation takes only the backslash (a path from a portable host may hold
  // forward slashes).
  const std::string native = normalizePath(path);
  WidePath wide(native.c_str());
  if (!wide) return false;
  const ShellFunctions& shell = shellFunctions();
  if (!shell.createDirectory) return false;
  // The shell refuses relative paths itself (ERROR_BAD_PATHNAME), and an
  // existing file of that name (ERROR_ALREADY_EXISTS).
  return shell.createDirectory(nullptr, wide.get(), nullptr) == ERROR_SUCCESS;
}

const std::string& getAppDataDir() {
  // Never destroyed: a host's static store takes its final backup at exit.
  static const std::string* const dir = new std::string(computeAppDataDir());
  return *dir;
}

}  // namespace zebutil
