/*
 * Wraps POSIX calls for files, folders and the verdict descriptor, and confines a fault signal to
 * the one callback it struck. The file functions report failure by return value or stored error
 * text and do not throw on a failed system call. The guard works through two process-wide
 * variables, a jump buffer and an armed flag, so guarded calls must not nest or overlap across
 * threads.
 */
#include <fcntl.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "system.h"

namespace zebcheck::sys {
namespace {

sigjmp_buf gJump;
volatile sig_atomic_t gArmed = 0;

void onFault(int sig) {
  // Disarmed before the jump, so a fault outside a guarded body falls through to the default
  // action and ends the process.
  if (gArmed) {
    gArmed = 0;
    siglongjmp(gJump, sig);
  }
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

void catchFaults() {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = onFault;
  // The handler leaves by a jump and does not return, so the signal must not stay blocked behind
  // it.
  sa.sa_flags = SA_NODEFER;
  sigemptyset(&sa.sa_mask);
  for (const int sig : {SIGSEGV, SIGBUS, SIGABRT, SIGFPE, SIGILL}) ::sigaction(sig, &sa, nullptr);
}

}  // namespace

const char* verdictOption() {
  return "--verdict-fd";
}

bool writeVerdict(const char* channel, const std::string& text) {
  const int fd = std::atoi(channel);
  bool ok = true;
  // A pipe may take only part of the text, so each pass writes from the first unsent byte.
  for (size_t done = 0; done < text.size();) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) {
      ok = false;
      break;
    }
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  return ok;
}

std::vector<std::string> utf8Arguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

ReadOnlyFile::ReadOnlyFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error_ = std::strerror(errno);
    return;
  }
  handle_ = fd;
  struct stat st;
  // If fstat fails, the file still counts as opened, but as not regular and of size 0.
  if (::fstat(fd, &st) == 0) {
    regular_ = S_ISREG(st.st_mode);
    size_ = static_cast<uint64_t>(st.st_size);
  }
}

ReadOnlyFile::~ReadOnlyFile() {
  if (handle_ != -1) ::close(static_cast<int>(handle_));
}

bool ReadOnlyFile::readAt(unsigned char* into, size_t bytes, uint64_t offset) const {
  size_t done = 0;
  while (done < bytes) {
    const ssize_t n =
        ::pread(static_cast<int>(handle_), into + done, bytes - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    // Zero means the file ended before the range was filled, which counts as failure like an error
    // does.
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool copyFile(const std::string& from, const std::string& to, std::string* why) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    *why = "cannot open " + from + ": " + std::strerror(errno);
    return false;
  }
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (out < 0) {
    *why = "cannot create " + to + ": " + std::strerror(errno);
    ::close(in);
    return false;
  }
  std::vector<char> buffer(1 << 16);
  bool ok = true;
  for (;;) {
    const ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *why = "cannot read " + from + ": " + std::strerror(errno);
      ok = false;
      break;
    }
    if (n == 0) break;
    // With 65536 bytes read and 40000 accepted, the next write starts at 40000 with 25536 left.
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(out, buffer.data() + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        *why = "cannot write " + to;
        ok = false;
        break;
      }
      done += w;
    }
    if (!ok) break;
  }
  ::close(in);
  // Some file systems report a delayed write failure only at close.
  if (::close(out) != 0) ok = false;
  return ok;
}

void makeFolder(const std::string& folder) {
  ::mkdir(folder.c_str(), 0700);
}

char separator() {
  return '/';
}

std::string enginePath(const std::string& path) {
  return path;
}

bool engineSharesStores() {
  return true;
}

bool runGuarded(void (*body)(void*), void* context) {
  catchFaults();
  // Gives 0 when called directly and the signal number when onFault jumps back; the 1 saves the
  // signal mask for the jump to restore.
  if (sigsetjmp(gJump, 1) == 0) {
    gArmed = 1;
    body(context);
    gArmed = 0;
    return true;
  }
  // The handlers are set again: a second fault must find them too.
  catchFaults();
  return false;
}

}  // namespace zebcheck::sys
