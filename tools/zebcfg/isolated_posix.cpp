#include "isolated.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "file_util.h"

namespace zebcfg {

IsolatedResult runIsolated(const std::function<std::string(int* exitStatus)>& work) {
  IsolatedResult result;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    result.error = std::string("cannot make a pipe: ") + std::strerror(errno);
    return result;
  }
  Fd readEnd(fds[0]), writeEnd(fds[1]);
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t pid = ::fork();
  if (pid < 0) {
    result.error = std::string("cannot start a child process: ") + std::strerror(errno);
    return result;
  }
  if (pid == 0) {
    readEnd.reset();
    int status = 0;
    std::string text;
    try {
      text = work(&status);
    } catch (...) {
      status = 70;
    }
    std::fflush(stdout);
    std::fflush(stderr);
    for (size_t done = 0; done < text.size();) {
      const ssize_t n = ::write(writeEnd.get(), text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    ::_exit(status);
  }
  writeEnd.reset();  // so that the read below ends when the child's end closes
  char buffer[1 << 14];
  for (;;) {
    const ssize_t n = ::read(readEnd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    result.output.append(buffer, static_cast<size_t>(n));
  }
  readEnd.reset();
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) {
    result.ran = true;
    result.exitStatus = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  return result;
}

}  // namespace zebcfg
