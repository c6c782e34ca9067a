// The base folders on Windows: the roaming application-data folder and the
// user's temporary folder, each computed once per process. Every case runs
// in a process of its own, so each sees its own first computation.
#include <windows.h>

#include <string>

#include "check.h"
#include "util/zebutil.h"
#include "win_helpers.h"

namespace {

std::wstring environment(const wchar_t* name) {
  wchar_t value[32768];
  const DWORD n = GetEnvironmentVariableW(name, value, 32768);
  return n == 0 || n >= 32768 ? std::wstring() : std::wstring(value, n);
}

ZW_CASE(app_data_dir_is_the_roaming_folder) {
  // The system's own record of the roaming folder, read another way.
  const std::wstring roaming = environment(L"APPDATA");
  ZW_REQUIRE(!roaming.empty());
  const std::string& app = zebutil::getAppDataDir();
  ZW_CHECK_EQ(app, zebwin::toUtf8(roaming) + "\\halvorn");
  ZW_CHECK_EQ(zebutil::getSuiteDataDir(), app + "\\studio9");
  ZW_CHECK(&zebutil::getAppDataDir() == &app);
}

// The temporary folder comes from TMP; set here before the first call.
void setTmp(const std::wstring& value) {
  SetEnvironmentVariableW(L"TMP", value.c_str());
  SetEnvironmentVariableW(L"TEMP", value.c_str());
}

ZW_CASE(temp_dir_drops_one_separator_and_is_cached) {
  zebwin::TempDir dir;
  setTmp(dir.wide() + L"\\");
  ZW_CHECK_EQ(zebutil::getTempDir(), dir.path());
  // Computed once: a later change of the variable is not seen.
  setTmp(L"C:\\elsewhere\\");
  ZW_CHECK_EQ(zebutil::getTempDir(), dir.path());
}

ZW_CASE(temp_dir_keeps_a_drive_root) {
  // "C:" alone would name the current folder of drive C.
  setTmp(L"C:\\");
  ZW_CHECK_EQ(zebutil::getTempDir(), std::string("C:\\"));
}

ZW_CASE(temp_dir_too_long_is_unknown) {
  // Longer than the 260 units the system is asked for: no folder at all,
  // never a cut one.
  setTmp(L"C:\\" + std::wstring(300, L'x') + L"\\");
  ZW_CHECK_EQ(zebutil::getTempDir(), std::string());
}

}  // namespace
