// For zebcfg's end-to-end tests in the Windows build: the one case that
// polls reads a terminal, which Windows has not (zebcfg_compat.h): poll
// fails.
#pragma once

#include <cerrno>

struct pollfd {
  int fd;
  short events;
  short revents;
};
#define POLLIN 1
inline int poll(pollfd*, unsigned long, int) {
  errno = ENOSYS;
  return -1;
}
