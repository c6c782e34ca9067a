// The private profile of a Windows test process (support/isolation.h).
//
// The SDK finds its folders through SHGetFolderPathW (roaming application
// data) and GetTempPathW (TMP). The second follows the environment; the first
// follows it only where the user's shell-folder record names a variable:
// scripts/windows points the prefix's AppData record at
// %ZEBTEST_PROFILE%\AppData\Roaming, and every test process points that
// variable at a fresh folder before the SDK's first use. A program may ask
// for a profile folder named with Cyrillic and CJK letters, as many users'
// profile folders are (wide_profile.h); the others keep ASCII paths, which
// the shared tests' std::filesystem calls need (with this C runtime they
// read a narrow path in the ANSI code page, not as UTF-8). A process whose roaming
// folder does not follow refuses to run rather than touch the real profile.
#include <windows.h>

#include <shlobj.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "support/isolation.h"

namespace zebtest {
namespace {

constexpr const wchar_t* kRootVar = L"ZEBTEST_PRIVATE_ROOT";
constexpr const wchar_t* kOwnerVar = L"ZEBTEST_ROOT_OWNER";
constexpr const wchar_t* kProfileVar = L"ZEBTEST_PROFILE";

std::wstring gRootWide;
bool gWideProfile = false;
std::string gRoot;

std::string utf8(const std::wstring& wide) {
  if (wide.empty()) return std::string();
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                    nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n, nullptr,
                      nullptr);
  return out;
}

std::wstring wide(const std::string& text) {
  if (text.empty()) return std::wstring();
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

std::wstring environment(const wchar_t* name) {
  wchar_t value[32768];
  const DWORD n = GetEnvironmentVariableW(name, value, 32768);
  return n == 0 || n >= 32768 ? std::wstring() : std::wstring(value, n);
}

void makeDir(const std::wstring& path) {
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(path), ec);
  if (ec) throw std::runtime_error("cannot create " + utf8(path));
}

void removeRootAtExit() {
  if (environment(kOwnerVar) == std::to_wstring(GetCurrentProcessId()) &&
      environment(L"ZEBTEST_KEEP").empty()) {
    std::error_code ec;
    std::filesystem::remove_all(std::filesystem::path(gRootWide), ec);
  }
}

std::wstring roamingFolder() {
  wchar_t folder[MAX_PATH] = {};
  if (FAILED(SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, folder))) return L"";
  return folder;
}

// The layout helpers of the shared tests build their expectations from
// XDG_CONFIG_HOME and TMPDIR, as on POSIX, read with getenv: the C runtime's
// narrow copy of the environment gets the UTF-8 bytes, the system's copy
// (which children inherit) the UTF-16 text.
void exportLayout(const std::wstring& profile, const std::wstring& root) {
  const std::wstring roaming = profile + L"\\AppData\\Roaming";
  const std::wstring tmp = root + L"\\tmp";
  _putenv(("XDG_CONFIG_HOME=" + utf8(roaming)).c_str());
  _putenv(("TMPDIR=" + utf8(tmp)).c_str());
  SetEnvironmentVariableW(L"XDG_CONFIG_HOME", roaming.c_str());
  SetEnvironmentVariableW(L"TMPDIR", tmp.c_str());
}

}  // namespace

bool requestWideProfile() {
  gWideProfile = true;
  return true;
}

void isolateEnvironment() {
  if (!gRoot.empty()) return;
  const std::wstring inherited = environment(kRootVar);
  if (!inherited.empty()) {
    gRootWide = inherited;
    gRoot = utf8(inherited);
    exportLayout(environment(kProfileVar), gRootWide);
    return;
  }
  wchar_t temp[MAX_PATH + 1] = {};
  const DWORD length = GetTempPathW(MAX_PATH + 1, temp);
  if (length == 0 || length > MAX_PATH) throw std::runtime_error("no temporary folder");
  static std::atomic<unsigned> counter{0};
  gRootWide = std::wstring(temp) + L"zebtest-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
              std::to_wstring(GetTickCount64()) + L"-" + std::to_wstring(counter++);
  const std::wstring profile =
      gRootWide +
      (gWideProfile ? L"\\\u041F\u0440\u043E\u0444\u0438\u043B\u044C \u7528\u6237" : L"\\profile");
  makeDir(profile + L"\\AppData\\Roaming");
  makeDir(gRootWide + L"\\tmp");
  gRoot = utf8(gRootWide);
  SetEnvironmentVariableW(kProfileVar, profile.c_str());
  SetEnvironmentVariableW(L"TMP", (gRootWide + L"\\tmp").c_str());
  SetEnvironmentVariableW(L"TEMP", (gRootWide + L"\\tmp").c_str());
  exportLayout(profile, gRootWide);
  SetEnvironmentVariableW(kRootVar, gRootWide.c_str());
  SetEnvironmentVariableW(kOwnerVar, std::to_wstring(GetCurrentProcessId()).c_str());
  std::atexit(removeRootAtExit);
  if (roamingFolder() != profile + L"\\AppData\\Roaming") {
    std::fprintf(stderr,
                 "isolation: the roaming folder does not follow %%ZEBTEST_PROFILE%% (scripts/windows sets "
                 "that up in its Wine prefix); not running against the real profile\n");
    std::fflush(stderr);
    std::_Exit(98);
  }
}

const std::string& privateRoot() {
  isolateEnvironment();
  return gRoot;
}

std::string makeTempDir(const std::string& hint) {
  static std::atomic<int> counter{0};
  std::string path = privateRoot() + "\\" + hint + "-" + std::to_string(GetCurrentProcessId()) + "-" +
                     std::to_string(counter.fetch_add(1));
  makeDir(wide(path));
  return path;
}

void removeTree(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove_all(std::filesystem::path(wide(path)), ec);
}

}  // namespace zebtest
