/// \file
/// The SDK's three entry points as a table of function pointers, so that the
/// client layer serves a host that links libzebsdk and a host that loads it at
/// run time (loader.h) in the same way.
#pragma once

#include <memory>

#include "../exports.h"

namespace zebsdk {
namespace client {

/// The SDK's entry points: from linkedExports() or Library::exports().
struct Exports {
  /// createZEBHandlerCallback.
  IConfigHandler* (*create)() = nullptr;
  /// deleteZEBHandlerCallback.
  void (*release)() = nullptr;
  /// regPerfFunc.
  void (*registerPerf)(PerfBeginFunc begin, PerfEndFunc end) = nullptr;
  /// A module loaded at run time stays mapped while any copy of this table
  /// lives (every HandlerRef keeps one). Empty for the linked library.
  std::shared_ptr<const void> module;

  /// create and release are what a handler reference needs.
  bool valid() const noexcept { return create != nullptr && release != nullptr; }
};

/// The exports of the linked library. Only a host that calls this (directly or
/// through a default argument) needs to link libzebsdk; a host that loads the
/// module at run time never references these symbols.
inline Exports linkedExports() noexcept {
  Exports e;
  e.create = &createZEBHandlerCallback;
  e.release = &deleteZEBHandlerCallback;
  e.registerPerf = &regPerfFunc;
  return e;
}

}  // namespace client
}  // namespace zebsdk
