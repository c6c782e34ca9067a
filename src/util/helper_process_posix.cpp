#include "util/helper_process.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include "util/unique_fd_posix.h"

extern char** environ;

namespace zebutil {
namespace {

// The descriptor the helper writes its verdict on.
constexpr int kVerdictFd = 3;

class SpawnSetup {
 public:
  SpawnSetup() {
    okActions_ = ::posix_spawn_file_actions_init(&actions_) == 0;
    okAttr_ = ::posix_spawnattr_init(&attr_) == 0;
  }
  ~SpawnSetup() {
    if (okActions_) ::posix_spawn_file_actions_destroy(&actions_);
    if (okAttr_) ::posix_spawnattr_destroy(&attr_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  // The child's descriptors: the verdict pipe at kVerdictFd, the standard
  // streams on the null device; its signals: all at default, none blocked
  // (a host's ignored or blocked signal would otherwise reach the helper).
  bool prepare(int writeEnd) {
    if (!okActions_ || !okAttr_) return false;
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    return ::posix_spawn_file_actions_adddup2(&actions_, writeEnd, kVerdictFd) == 0 &&
           ::posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null", O_RDONLY, 0) == 0 &&
           ::posix_spawn_file_actions_addopen(&actions_, 1, "/dev/null", O_WRONLY, 0) == 0 &&
           ::posix_spawn_file_actions_addopen(&actions_, 2, "/dev/null", O_WRONLY, 0) == 0 &&
           ::posix_spawnattr_setsigdefault(&attr_, &all) == 0 &&
           ::posix_spawnattr_setsigmask(&attr_, &none) == 0 &&
           ::posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK) == 0;
  }
  const posix_spawn_file_actions_t* actions() const { return &actions_; }
  const posix_spawnattr_t* attr() const { return &attr_; }

 private:
  posix_spawn_file_actions_t actions_{};
  posix_spawnattr_t attr_{};
  bool okActions_ = false;
  bool okAttr_ = false;
};

int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void reap(pid_t pid) {
  int status = 0;
  // ECHILD: the host reaps its children itself, or ignores SIGCHLD.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

HelperRun runHelper(const std::string& program, const std::vector<std::string>& arguments,
                    int64_t timeoutMs) {
  HelperRun run;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    run.error = std::string("no pipe: ") + std::strerror(errno);
    return run;
  }
  UniqueFd readEnd(fds[0]);
  UniqueFd writeEnd(fds[1]);
  // A dup2 onto itself would keep the close-on-exec flag.
  if (writeEnd.get() == kVerdictFd) writeEnd.reset(::fcntl(fds[1], F_DUPFD_CLOEXEC, kVerdictFd + 1));
  SpawnSetup setup;
  if (!writeEnd.valid() || !setup.prepare(writeEnd.get())) {
    run.error = "the child process cannot be set up";
    return run;
  }
  const std::string fd = std::to_string(kVerdictFd);
  std::vector<std::string> args = {program, "--verdict-fd", fd};
  args.insert(args.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, program.c_str(), setup.actions(), setup.attr(), argv.data(), environ);
  if (rc != 0) {
    run.error = std::string("cannot start ") + program + ": " + std::strerror(rc);
    return run;
  }
  run.started = true;
  writeEnd.reset();  // so that the read ends when the child's end closes

  const int64_t deadline = nowMs() + timeoutMs;
  char buffer[512];
  for (;;) {
    const int64_t left = deadline - nowMs();
    if (left <= 0) {
      run.timedOut = true;
      break;
    }
    pollfd p{readEnd.get(), POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;  // the deadline is looked at again
    const ssize_t n = ::read(readEnd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (run.verdict.size() < 4096) run.verdict.append(buffer, static_cast<size_t>(n));
  }
  if (run.timedOut) ::kill(pid, SIGKILL);
  reap(pid);
  return run;
}

std::string ownModuleFolder() {
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&ownModuleFolder), &info) == 0 || info.dli_fname == nullptr) return "";
  std::string file = info.dli_fname;
  if (file.find('/') == std::string::npos) {
    // A program started through the search path names itself without one.
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return "";
    file.assign(self, static_cast<size_t>(n));
  }
  const size_t slash = file.rfind('/');
  return slash == 0 ? "/" : file.substr(0, slash);
}

std::string fileStamp(const char* path) {
  struct stat st;
  if (path == nullptr || ::stat(path, &st) != 0) return "";
  auto ns = [](const timespec& t) {
    return std::to_string(static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec);
  };
  return std::to_string(static_cast<unsigned long long>(st.st_dev)) + ":" +
         std::to_string(static_cast<unsigned long long>(st.st_ino)) + " " +
         std::to_string(static_cast<long long>(st.st_size)) + " " + ns(st.st_mtim) + " " + ns(st.st_ctim);
}

}  // namespace zebutil
