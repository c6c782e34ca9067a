// What ends zebcfg watch from outside, in one object: SIGINT and SIGTERM on
// POSIX, Ctrl-C, Ctrl-Break and the console's close on Windows. Each only
// marks the request (a signal handler may do no more; the console's handler
// runs on a thread of its own), and the command thread waits for the mark.
#pragma once

#include <memory>

namespace zebcfg {

class StopSignal {
 public:
  StopSignal();
  ~StopSignal();  // the previous handlers are back
  StopSignal(const StopSignal&) = delete;
  StopSignal& operator=(const StopSignal&) = delete;

  // Installs the handlers; false when they cannot be.
  bool open();
  // Marks a stop from inside the process.
  void wake();
  // Waits for a mark; timeoutMs < 0 waits without end. True when one came.
  bool wait(int timeoutMs);

 private:
  struct Parts;
  std::unique_ptr<Parts> parts_;
};

}  // namespace zebcfg
