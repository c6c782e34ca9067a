// HostCallScope marks the calling thread as being inside host code that the
// SDK called (a log, settings, report or performance callback, a verifier, a
// resetter, a host's list or bag in a batch). A host may call back into the
// SDK from there; the few operations that would pull the ground from under
// the SDK call still on the stack (uninit, the last release, a backup)
// refuse at once instead of deadlocking or freeing what is in use.
#pragma once

namespace zebsdk {

class HostCallScope {
 public:
  HostCallScope() noexcept;
  ~HostCallScope();
  HostCallScope(const HostCallScope&) = delete;
  HostCallScope& operator=(const HostCallScope&) = delete;

  // True while the calling thread runs inside at least one such scope.
  static bool active() noexcept;
};

}  // namespace zebsdk
