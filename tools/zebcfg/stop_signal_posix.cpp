// SIGINT and SIGTERM write one byte into a pipe (the only thing a handler
// may safely do, on whichever thread the kernel picks, the SDK's included);
// the command thread polls the pipe.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include "file_util.h"
#include "stop_signal.h"

namespace zebcfg {
namespace {

int g_wakeWrite = -1;  // the pipe's write end, for the signal handler

void onSignal(int) {
  const int saved = errno;
  const char byte = 's';
  [[maybe_unused]] ssize_t n = ::write(g_wakeWrite, &byte, 1);
  errno = saved;
}

}  // namespace

struct StopSignal::Parts {
  Fd read, write;
  bool installed = false;
  struct sigaction oldInt {};
  struct sigaction oldTerm {};
};

StopSignal::StopSignal() : parts_(new Parts) {}

StopSignal::~StopSignal() {
  if (parts_->installed) {
    ::sigaction(SIGINT, &parts_->oldInt, nullptr);
    ::sigaction(SIGTERM, &parts_->oldTerm, nullptr);
  }
  g_wakeWrite = -1;  // before the pipe closes
}

bool StopSignal::open() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  parts_->read.reset(fds[0]);
  parts_->write.reset(fds[1]);
  g_wakeWrite = parts_->write.get();
  struct sigaction action {};
  action.sa_handler = &onSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  parts_->installed = ::sigaction(SIGINT, &action, &parts_->oldInt) == 0 &&
                      ::sigaction(SIGTERM, &action, &parts_->oldTerm) == 0;
  return parts_->installed;
}

void StopSignal::wake() {
  onSignal(0);
}

bool StopSignal::wait(int timeoutMs) {
  pollfd p{parts_->read.get(), POLLIN, 0};
  return ::poll(&p, 1, timeoutMs) > 0;
}

}  // namespace zebcfg
