/// \file
/// HandlerRef: one reference to the SDK's process-wide handler. Every
/// reference taken with createZEBHandlerCallback is given back exactly once
/// with deleteZEBHandlerCallback, by the destructor, reset() or the target of
/// a move assignment. The last reference in the process destroys the handler
/// (its uninit included), so no call into the handler may run then.
#pragma once

#include <atomic>
#include <utility>

#include "exports_table.h"

namespace zebsdk {
namespace client {

namespace detail {
/// The handler references this process's client layer holds now.
inline std::atomic<long>& heldReferences() noexcept {
  static std::atomic<long> count{0};
  return count;
}
}  // namespace detail

/// One reference to the process-wide handler (see the top of this file); movable, not copyable.
class HandlerRef {
 public:
  /// Holds nothing.
  HandlerRef() noexcept = default;

  /// Takes one reference through exports. Holds nothing when the table lacks
  /// create or release, or when the SDK fails to build the handler (the SDK
  /// reports an allocation or lock failure by an exception, caught here: the
  /// SDK then took no reference).
  static HandlerRef acquire(Exports exports) noexcept {
    HandlerRef ref;
    if (!exports.valid()) return ref;
    try {
      ref.handler_ = exports.create();
    } catch (...) {
      ref.handler_ = nullptr;
    }
    if (ref.handler_) {
      ref.exports_ = std::move(exports);
      detail::heldReferences().fetch_add(1, std::memory_order_relaxed);
    }
    return ref;
  }

  HandlerRef(const HandlerRef&) = delete;
  HandlerRef& operator=(const HandlerRef&) = delete;

  /// Takes other's reference; other holds nothing afterwards.
  HandlerRef(HandlerRef&& other) noexcept
      : exports_(std::move(other.exports_)), handler_(std::exchange(other.handler_, nullptr)) {}

  /// Gives this reference back, then takes other's.
  HandlerRef& operator=(HandlerRef&& other) noexcept {
    if (this != &other) {
      reset();
      exports_ = std::move(other.exports_);
      handler_ = std::exchange(other.handler_, nullptr);
    }
    return *this;
  }

  /// Gives the reference back.
  ~HandlerRef() { reset(); }

  /// Gives the reference back (if any); afterwards holds nothing. The module
  /// table is dropped after the release, so a run-time loaded module is
  /// unmapped only once its handler reference is gone.
  void reset() noexcept {
    if (handler_) {
      handler_ = nullptr;
      detail::heldReferences().fetch_sub(1, std::memory_order_relaxed);
      exports_.release();
    }
    exports_ = Exports();
  }

  /// The handler; null when holding nothing.
  IConfigHandler* get() const noexcept { return handler_; }
  /// The handler, for calls.
  IConfigHandler* operator->() const noexcept { return handler_; }
  /// True when holding a reference.
  explicit operator bool() const noexcept { return handler_ != nullptr; }
  /// True when this is the only reference the client layer holds in the
  /// process (a host's own createZEBHandlerCallback references not counted).
  bool isLastHeld() const noexcept {
    return handler_ != nullptr && detail::heldReferences().load(std::memory_order_relaxed) <= 1;
  }
  /// The table the reference was taken through (empty when holding nothing).
  const Exports& exports() const noexcept { return exports_; }

 private:
  Exports exports_;
  IConfigHandler* handler_ = nullptr;
};

}  // namespace client
}  // namespace zebsdk
