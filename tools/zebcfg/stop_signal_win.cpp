// Ctrl-C, Ctrl-Break and the console's close reach a handler the system
// runs on a thread of its own: it sets an event and returns at once, so the
// command thread (waiting on the event) ends the watch well within the
// second the system grants a closing console.
#include <windows.h>

#include <atomic>

#include "stop_signal.h"

namespace zebcfg {
namespace {

std::atomic<HANDLE> g_stopEvent{nullptr};

BOOL WINAPI onConsoleEvent(DWORD kind) {
  switch (kind) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
      if (HANDLE event = g_stopEvent.load()) SetEvent(event);
      return TRUE;
    default:
      return FALSE;  // log-off and shutdown: the default handling
  }
}

}  // namespace

struct StopSignal::Parts {
  HANDLE event = nullptr;
  bool installed = false;
};

StopSignal::StopSignal() : parts_(new Parts) {}

StopSignal::~StopSignal() {
  if (parts_->installed) SetConsoleCtrlHandler(&onConsoleEvent, FALSE);
  g_stopEvent.store(nullptr);  // before the event closes
  if (parts_->event) CloseHandle(parts_->event);
}

bool StopSignal::open() {
  parts_->event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!parts_->event) return false;
  g_stopEvent.store(parts_->event);
  parts_->installed = SetConsoleCtrlHandler(&onConsoleEvent, TRUE) != 0;
  return parts_->installed;
}

void StopSignal::wake() {
  SetEvent(parts_->event);
}

bool StopSignal::wait(int timeoutMs) {
  return WaitForSingleObject(parts_->event, timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs)) ==
         WAIT_OBJECT_0;
}

}  // namespace zebcfg
