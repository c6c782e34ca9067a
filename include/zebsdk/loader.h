/// \file
/// Loading the SDK at run time, for hosts that do not link libzebsdk: find the
/// module, resolve its three exports, and hand them to the client layer.
///
///   zebsdk::client::Library sdk = zebsdk::client::Library::load();
///   if (!sdk) { report(sdk.error()); return; }
///   zebsdk::client::Store store = zebsdk::client::Store::open(services, sdk.exports());
///
/// The module stays loaded while the Library, or any Exports copy, HandlerRef
/// or Store made from it, lives; it is unloaded after the last of them. This
/// header includes the operating system's loader header (<dlfcn.h>, or
/// <windows.h> on Windows): include it only in the file that loads the SDK.
/// On POSIX systems whose C library keeps dlopen apart, link libdl (CMake:
/// the zebsdk::headers target does; pkg-config: add -ldl).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "client/exports_table.h"

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#define ZEBSDK_LOADER_UNDEF_LEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#define ZEBSDK_LOADER_UNDEF_NOMINMAX
#endif
#include <windows.h>
#ifdef ZEBSDK_LOADER_UNDEF_LEAN
#undef WIN32_LEAN_AND_MEAN
#undef ZEBSDK_LOADER_UNDEF_LEAN
#endif
#ifdef ZEBSDK_LOADER_UNDEF_NOMINMAX
#undef NOMINMAX
#undef ZEBSDK_LOADER_UNDEF_NOMINMAX
#endif
#else
#include <dlfcn.h>
#endif

namespace zebsdk {
namespace client {

/// The module's name as the system's loader searches for it.
#if defined(_WIN32)
inline constexpr char kDefaultLibraryName[] = "zebsdk.dll";
#else
inline constexpr char kDefaultLibraryName[] = "libzebsdk.so.0";
#endif

/// A loaded SDK module and its resolved exports, for hosts that do not link the library: Store::open takes
/// exports(). Copies share the module, which is unloaded with the last copy (and the last Store or Watcher
/// opened through it).
class Library {
 public:
  /// Holds nothing.
  Library() = default;

  /// Loads the module at path (UTF-8; a bare file name is searched the
  /// system's way) and resolves its exports. On failure the Library holds
  /// nothing and error() says why; nothing is thrown.
  static Library load(std::string_view path = kDefaultLibraryName) noexcept {
    Library lib;
    try {
      lib.loadFrom(std::string(path));
    } catch (...) {
      lib.exports_ = Exports();
      lib.error_ = "out of memory";
    }
    return lib;
  }

  /// True when the module is loaded and its exports resolved.
  explicit operator bool() const noexcept { return exports_.valid(); }
  /// Empty when loading failed.
  const Exports& exports() const noexcept { return exports_; }
  /// Why loading failed; empty after a successful load.
  const std::string& error() const noexcept { return error_; }

 private:
#if defined(_WIN32)
  void loadFrom(const std::string& path) {
    const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(),
                                      static_cast<int>(path.size()), nullptr, 0);
    if (n <= 0 && !path.empty()) {
      error_ = "invalid UTF-8 in the module path";
      return;
    }
    std::wstring wide(static_cast<size_t>(n), L'\0');
    if (n > 0) MultiByteToWideChar(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), &wide[0], n);
    HMODULE module = LoadLibraryW(wide.c_str());
    if (!module) {
      error_ = "LoadLibraryW failed for " + path + ": error " + std::to_string(GetLastError());
      return;
    }
    std::shared_ptr<const void> keep(static_cast<void*>(module),
                                     [](void* m) { FreeLibrary(static_cast<HMODULE>(m)); });
    resolve(keep,
            [module](const char* name) { return reinterpret_cast<void*>(GetProcAddress(module, name)); });
  }
#else
  void loadFrom(const std::string& path) {
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
      const char* why = dlerror();
      error_ = why ? why : "dlopen failed for " + path;
      return;
    }
    std::shared_ptr<const void> keep(module, [](void* m) { dlclose(m); });
    resolve(keep, [module](const char* name) { return dlsym(module, name); });
  }
#endif

  template <class Lookup>
  void resolve(const std::shared_ptr<const void>& module, Lookup lookup) {
    void* create = lookup("createZEBHandlerCallback");
    void* release = lookup("deleteZEBHandlerCallback");
    void* registerPerf = lookup("regPerfFunc");
    if (!create || !release || !registerPerf) {
      error_ = "the module lacks the SDK's exports";
      return;  // module is unloaded with the last copy of its pointer
    }
    exports_.create = reinterpret_cast<IConfigHandler* (*)()>(create);
    exports_.release = reinterpret_cast<void (*)()>(release);
    exports_.registerPerf = reinterpret_cast<void (*)(PerfBeginFunc, PerfEndFunc)>(registerPerf);
    exports_.module = module;
  }

  Exports exports_;
  std::string error_;
};

}  // namespace client
}  // namespace zebsdk
