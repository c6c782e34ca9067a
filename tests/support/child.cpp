/*
 * Runs the test binary again as a child process and talks to it line by line over two pipes.
 * Static initialisers register the routines by name; start() puts the wanted name into the child's
 * environment, and runChildIfRequested looks it up there at startup. ChildProcess owns the process
 * id and the parent's pipe ends, where -1 means not held.
 */
#include "support/child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <mutex>
#include <stdexcept>

#include "support/isolation.h"

namespace zebtest {
namespace {

// Registration runs during static initialisation, whose order across source files is not fixed. A
// local static is built on first use, so the map exists in time.
std::map<std::string, ChildRoutine>& registry() {
  static std::map<std::string, ChildRoutine> r;
  return r;
}

}  // namespace

// The result lets the macro call this as the initialiser of a static variable. Registering a name
// twice keeps the later routine.
bool registerChild(const char* name, ChildRoutine routine) {
  registry()[name] = routine;
  return true;
}

int runChildIfRequested(int argc, char** argv) {
  const char* name = std::getenv("ZEBTEST_CHILD");
  if (!name) return -1;
  // Copied before unsetenv, which may invalidate the pointer from getenv.
  std::string routine = name;
  // Otherwise a process started by this child would inherit the variable and run the routine too.
  unsetenv("ZEBTEST_CHILD");
  auto it = registry().find(routine);
  if (it == registry().end()) {
    std::cerr << "no child routine " << routine << "\n";
    return 99;
  }
  std::vector<std::string> args(argv + 1, argv + argc);
  return it->second(args);
}

std::string selfExe() {
  std::error_code ec;
  return std::filesystem::read_symlink("/proc/self/exe", ec).string();
}

std::string exeCopyNamed(const std::string& name) {
  // Keeps two threads from both finding the file missing and copying it at once. The process id in
  // the folder name separates concurrent processes.
  static std::mutex m;
  std::lock_guard<std::mutex> lock(m);
  std::string dir = privateRoot() + "/bin-" + std::to_string(getpid());
  std::filesystem::create_directories(dir);
  std::string path = dir + "/" + name;
  if (!std::filesystem::exists(path)) {
    std::filesystem::copy_file(selfExe(), path);
    chmod(path.c_str(), 0755);
  }
  return path;
}

ChildProcess ChildProcess::start(const std::string& routine, const std::vector<std::string>& args,
                                 const std::string& exe) {
  int toChild[2], fromChild[2];
  // Close-on-exec removes the original descriptors from the child. If it kept the write end of its
  // own stdin, it would not see EOF after closeStdin().
  if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  std::string path = exe.empty() ? selfExe() : exe;
  std::vector<std::string> argvStore{path};
  argvStore.insert(argvStore.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers refer into argvStore, so they are taken after it has reached its final size.
  for (auto& a : argvStore) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // The duplicates made by dup2 do not carry the close-on-exec flag, so stdin and stdout survive
    // the exec.
    dup2(toChild[0], 0);
    dup2(fromChild[1], 1);
    setenv("ZEBTEST_CHILD", routine.c_str(), 1);
    execv(path.c_str(), argv.data());
    // Reached when execv fails. _exit skips the exit handlers and stream buffers copied from the
    // parent.
    _exit(127);
  }
  close(toChild[0]);
  // While the parent held this write end, reading the child's output could not reach EOF.
  close(fromChild[1]);
  ChildProcess c;
  c.pid_ = pid;
  c.in_ = toChild[1];
  c.out_ = fromChild[0];
  return c;
}

ChildProcess::ChildProcess(ChildProcess&& o) noexcept {
  *this = std::move(o);
}

ChildProcess& ChildProcess::operator=(ChildProcess&& o) noexcept {
  // Swapping hands the target's former child to the source, whose destructor then kills it. A
  // newly constructed target hands over -1 values, so the moved-from object does nothing.
  std::swap(pid_, o.pid_);
  std::swap(in_, o.in_);
  std::swap(out_, o.out_);
  std::swap(buffer_, o.buffer_);
  std::swap(timedOut_, o.timedOut_);
  return *this;
}

ChildProcess::~ChildProcess() {
  if (in_ >= 0) close(in_);
  if (out_ >= 0) close(out_);
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    // Reaps the killed child so that no zombie remains. After wait() the id is -1 and this block
    // is skipped.
    waitpid(pid_, nullptr, 0);
  }
}

std::string ChildProcess::readLine(std::chrono::milliseconds timeout) {
  timedOut_ = false;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // One read may bring several lines. From "a\nb\n" this call returns "a", and the next finds
    // "b" in the buffer without polling.
    auto nl = buffer_.find('\n');
    if (nl != std::string::npos) {
      std::string line = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      return line;
    }
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      // A partial line stays in the buffer for the next call.
      timedOut_ = true;
      return "";
    }
    pollfd p{out_, POLLIN, 0};
    int r = poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) continue;
    char buf[4096];
    ssize_t n = read(out_, buf, sizeof buf);
    if (n <= 0) {
      // At EOF an unterminated last line is returned once; later calls return "".
      std::string rest;
      rest.swap(buffer_);
      return rest;
    }
    buffer_.append(buf, static_cast<size_t>(n));
  }
}

void ChildProcess::writeLine(const std::string& line) {
  std::string l = line + "\n";
  const char* p = l.data();
  size_t left = l.size();
  while (left > 0) {
    ssize_t n = write(in_, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    p += n;
    left -= static_cast<size_t>(n);
  }
}

void ChildProcess::closeStdin() {
  if (in_ >= 0) close(in_);
  // Prevents the destructor from closing the descriptor a second time.
  in_ = -1;
}

void ChildProcess::kill(int signal) {
  if (pid_ > 0) ::kill(pid_, signal);
}

int ChildProcess::wait() {
  if (pid_ <= 0) return -1;
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A child killed by SIGKILL, signal 9, yields 137.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

void tellParent(const std::string& line) {
  std::cout << line << std::endl;
}

std::string hearParent() {
  std::string line;
  if (!std::getline(std::cin, line)) return "";
  return line;
}

}  // namespace zebtest
