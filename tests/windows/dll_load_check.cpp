// zebsdk.dll as a host loads it: by file name from the host's folder, the
// exports resolved by name. Nothing here opens a database (the engine
// refuses its shared mode under Wine); the handler is created and released
// without init.
#include <windows.h>

#include <string>

#include <zebsdk/exports.h>

#include "check.h"
#include "mdbx.h"
#include "win_helpers.h"

namespace {

using CreateFn = IConfigHandler* (*)();
using DeleteFn = void (*)();
using RegPerfFn = void (*)(PerfBeginFunc, PerfEndFunc);

template <typename Fn>
Fn exported(HMODULE module, const char* name) {
  return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

std::wstring besideSelf(const wchar_t* file) {
  std::wstring self = zebwin::toWide(zebwin::selfExe());
  return self.substr(0, self.rfind(L'\\') + 1) + file;
}

ZW_CASE(loads_and_serves_its_exports) {
  HMODULE sdk = LoadLibraryW(besideSelf(L"zebsdk.dll").c_str());
  ZW_REQUIRE(sdk != nullptr);
  auto create = exported<CreateFn>(sdk, "createZEBHandlerCallback");
  auto release = exported<DeleteFn>(sdk, "deleteZEBHandlerCallback");
  auto regPerf = exported<RegPerfFn>(sdk, "regPerfFunc");
  const auto* version = reinterpret_cast<const MDBX_version_info*>(GetProcAddress(sdk, "mdbx_version"));
  ZW_REQUIRE(create && release && regPerf && version);
  ZW_CHECK(GetProcAddress(sdk, "mdbx_build") != nullptr);
  // The engine's records are data the DLL carries, not functions.
  ZW_CHECK_EQ(int{version->major}, MDBX_VERSION_MAJOR);
  ZW_CHECK_EQ(int{version->minor}, MDBX_VERSION_MINOR);

  // One process-wide handler, counted: two creations give the same object.
  IConfigHandler* first = create();
  IConfigHandler* second = create();
  ZW_CHECK(first != nullptr);
  ZW_CHECK(first == second);
  release();
  release();
  ZW_CHECK(FreeLibrary(sdk));
}

}  // namespace
