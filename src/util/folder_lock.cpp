#include "util/folder_lock.h"

#include <chrono>
#include <thread>

namespace zebutil {
namespace {

constexpr std::chrono::milliseconds kPollStep(10);

}  // namespace

FolderLock::Result FolderLock::lock(Mode mode, int64_t waitMs) {
  return lockAnySlot(mode, waitMs, 1);
}

FolderLock::Result FolderLock::lockAnySlot(Mode mode, int64_t waitMs, int slots) {
  unlock();
  if (!unusable_) failure_ = SysResult();  // an unusable file keeps its first reason
  if (!openFile()) return Result::Unavailable;
  // Polled rather than a blocking wait: the wait must end at its bound.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  for (;;) {
    for (int slot = 0; slot < slots; ++slot) {
      switch (tryOnce(mode, slot)) {
        case Try::Taken:
          held_ = true;
          mode_ = mode;
          slot_ = slot;
          return Result::Held;
        case Try::Failed:
          return Result::Unavailable;
        case Try::HeldElsewhere:
          break;
      }
    }
    if (std::chrono::steady_clock::now() >= deadline) return Result::TimedOut;
    std::this_thread::sleep_for(kPollStep);
  }
}

}  // namespace zebutil
