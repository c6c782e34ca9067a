/*
 * Runs zebcfg as a child process inside a throwaway profile and hands back its exit status and
 * output. A Profile supplies a root folder and the environment pointing into it; Running starts
 * the child with stdout and stderr redirected to numbered files under that root, and wait() reaps
 * it and reads them into a Result. A child that is never waited for is killed by the destructor.
 * Running as another user goes through OtherUserExe, whose copies are shared by the whole test
 * process and removed at exit.
 */
#include "zebcfg_runner.h"

#include <fcntl.h>
#include <grp.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "support/isolation.h"

extern char** environ;

namespace zebcfgtest {
namespace {

std::atomic<int> gCounter{0};

// The equals sign is part of each entry, so the prefix comparison matches whole names: "HOME="
// matches HOME=/x but not HOMEPAGE=/x.
const char* const kProfileVars[] = {
    "HOME=", "XDG_CONFIG_HOME=", "XDG_CACHE_HOME=", "TMPDIR=", "XDG_RUNTIME_DIR="};

bool isProfileVar(const char* entry) {
  for (const char* var : kProfileVars) {
    if (std::strncmp(entry, var, std::strlen(var)) == 0) return true;
  }
  return false;
}

// Whether a user who is neither the owner nor in the group of any folder on
// the way may enter every folder of path and read the file at its end.
std::string othersCannotReach(const std::string& path) {
  // The result is the reason access fails, or an empty string when the path can be reached.
  struct stat st {};
  if (stat(path.c_str(), &st) != 0 || (st.st_mode & S_IROTH) == 0 || (st.st_mode & S_IXOTH) == 0)
    return path + " is not readable and executable by other users";
  for (std::filesystem::path dir = std::filesystem::path(path).parent_path(); !dir.empty();
       dir = dir.parent_path()) {
    if (stat(dir.c_str(), &st) != 0 || (st.st_mode & S_IXOTH) == 0)
      return dir.string() + " is closed to other users";
    // The parent of "/" is "/" again, so without this stop an absolute path would loop forever.
    if (dir == dir.root_path()) break;
  }
  return "";
}

std::once_flag gCopiesRemovedAtExit;
std::mutex gCopiesLock;
std::map<std::string, OtherUserExe> gCopies;
std::vector<std::string> gCopyDirs;

void removeCopies() {
  for (const std::string& dir : gCopyDirs) zebtest::removeTree(dir);
}

}  // namespace

// The lock is held during the copying, so two threads asking for one executable make a single
// copy. Failures are cached too: later calls get the same empty path and whyNot without another
// try.
OtherUserExe OtherUserExe::of(const std::string& exe) {
  std::lock_guard<std::mutex> lock(gCopiesLock);
  auto found = gCopies.find(exe);
  if (found != gCopies.end()) return found->second;
  OtherUserExe copy;
  // Outside the private root (mode 0700) and outside the build tree (which
  // may sit in a home folder of mode 0700): the system's temporary folder.
  std::string dir = "/tmp/zebtest-bin-XXXXXX";
  if (mkdtemp(dir.data()) == nullptr) {
    copy.whyNot = std::string("mkdtemp in /tmp: ") + std::strerror(errno);
    return gCopies[exe] = copy;
  }
  // Cleanup is arranged before anything is copied, so a folder left by a failed copy is removed as
  // well.
  std::call_once(gCopiesRemovedAtExit, [] { std::atexit(removeCopies); });
  gCopyDirs.push_back(dir);
  chmod(dir.c_str(), 0755);
  const std::string target = dir + "/" + std::filesystem::path(exe).filename().string();
  // The loader searches for the library by its soname, so the copy takes that name whatever the
  // built file is called.
  const std::string library = dir + "/" ZEBSDK_LIBRARY_SONAME;
  std::error_code ec;
  std::filesystem::copy_file(exe, target, ec);
  if (!ec) std::filesystem::copy_file(ZEBSDK_LIBRARY, library, ec);
  if (ec) {
    copy.whyNot = "copying " + exe + " and the SDK library to " + dir + ": " + ec.message();
    return gCopies[exe] = copy;
  }
  chmod(target.c_str(), 0755);
  chmod(library.c_str(), 0755);
  copy.whyNot = othersCannotReach(target);
  if (copy.whyNot.empty()) {
    copy.path = target;
    copy.libraryDir = dir;
  }
  return gCopies[exe] = copy;
}

Profile Profile::fresh(const std::string& hint) {
  Profile p;
  p.root_ = zebtest::makeTempDir(hint);
  // The explicit mode makes the result independent of the umask. It matters for the temporary
  // folder, since the SDK does not put its temporary backups in one that others may write into.
  for (const char* sub : {"/home/.config", "/tmp", "/run"}) {
    std::filesystem::create_directories(p.root_ + sub);
    chmod((p.root_ + sub).c_str(), 0700);
  }
  return p;
}

Profile Profile::ofThisProcess() {
  Profile p;
  p.root_ = zebtest::privateRoot();
  return p;
}

std::string Profile::priorityDbDir() const {
  return configHome() + "/halvorn/tessaro/addons/data/win-i386/zebhub/zebsdkdb/zebsdkpriortydb";
}

// Inherited profile variables are dropped before the new ones are added. Otherwise a name would
// appear twice, and the child could pick up the real user's folder.
std::vector<std::string> Profile::environment() const {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    if (!isProfileVar(*e)) env.emplace_back(*e);
  }
  env.push_back("HOME=" + root_ + "/home");
  env.push_back("XDG_CONFIG_HOME=" + configHome());
  env.push_back("XDG_CACHE_HOME=" + root_ + "/home/.cache");
  env.push_back("TMPDIR=" + tempDir());
  env.push_back("XDG_RUNTIME_DIR=" + root_ + "/run");
  return env;
}

// A runAsUid of 0 means no change of user and takes the posix_spawn path at the end; another value
// takes the fork path, which needs the right to change ids.
Running::Running(const Profile& profile, const std::vector<std::string>& args, const std::string& exe,
                 const std::string& stdinFile, unsigned runAsUid, const std::string& stderrFile) {
  const std::string base = profile.root() + "/child-" + std::to_string(gCounter.fetch_add(1));
  outFile_ = base + ".out";
  errFile_ = base + ".err";
  const std::string errTarget = stderrFile.empty() ? errFile_ : stderrFile;
  std::vector<std::string> argStrings;
  argStrings.push_back(exe);
  argStrings.insert(argStrings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers refer into argStrings, which must not grow from here on; replacing its first
  // element below therefore also resets argv[0].
  for (auto& a : argStrings) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envStrings = profile.environment();
  if (runAsUid != 0) {
    // LeakSanitizer's tracer needs rights the dropped user lacks.
    for (auto& e : envStrings) {
      if (e.rfind("ASAN_OPTIONS=", 0) == 0) e += ":detect_leaks=0";
    }
    // The other user runs a copy it can reach, with the SDK library beside
    // it (the copy's run path still names the build tree).
    const OtherUserExe copy = OtherUserExe::of(exe);
    if (copy.path.empty())
      throw std::runtime_error("no copy of " + exe + " for another user: " + copy.whyNot);
    argStrings[0] = copy.path;
    argv[0] = argStrings[0].data();
    // The copy's folder goes first so that its library wins, and an inherited value follows it:
    // "LD_LIBRARY_PATH=/a" loses its 16-character prefix and contributes ":/a". The break is
    // required, as erase invalidates the iterator.
    std::string libraryPath = "LD_LIBRARY_PATH=" + copy.libraryDir;
    for (auto it = envStrings.begin(); it != envStrings.end(); ++it) {
      if (it->rfind("LD_LIBRARY_PATH=", 0) == 0) {
        libraryPath += ":" + it->substr(16);
        envStrings.erase(it);
        break;
      }
    }
    envStrings.push_back(libraryPath);
  }
  // Collected only after the last change to envStrings, because adding or erasing entries can move
  // the strings.
  std::vector<char*> envp;
  for (auto& e : envStrings) envp.push_back(e.data());
  envp.push_back(nullptr);
  if (runAsUid != 0) {
    // Everything the child needs is prepared: after fork it only makes
    // async-signal-safe calls.
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    if (pid_ == 0) {
      // The files are opened while the child still has its original rights, since the profile's
      // folders may be closed to the other user. Exit codes 121, 122 and 123 tell apart failed
      // redirection, failed change of user and failed exec.
      const int in = open(stdinFile.c_str(), O_RDONLY);
      const int out = open(outFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
      const int err = open(errTarget.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
      if (in < 0 || out < 0 || err < 0 || dup2(in, STDIN_FILENO) < 0 || dup2(out, STDOUT_FILENO) < 0 ||
          dup2(err, STDERR_FILENO) < 0)
        _exit(121);
      // The user id goes last: once it is dropped, the process may no longer change its groups.
      if (setgroups(0, nullptr) != 0 || setgid(runAsUid) != 0 || setuid(runAsUid) != 0) _exit(122);
      execve(argv[0], argv.data(), envp.data());
      _exit(123);
    }
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, stdinFile.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  // A caller's own stderr target must already exist and is not truncated; O_NOCTTY keeps a
  // terminal given here from becoming the child's controlling terminal. Nothing is written to
  // errFile_ then.
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errTarget.c_str(),
                                   stderrFile.empty() ? O_WRONLY | O_CREAT | O_TRUNC : O_WRONLY | O_NOCTTY,
                                   0600);
  const int rc = posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns its error code, so the message uses rc and not errno.
  if (rc != 0) throw std::runtime_error("posix_spawn " + exe + ": " + std::strerror(rc));
}

Running::Running(Running&& other) noexcept
    : pid_(other.pid_), outFile_(std::move(other.outFile_)), errFile_(std::move(other.errFile_)) {
  // Leaves one owner of the child, so the moved-from object's destructor does not kill it.
  other.pid_ = -1;
}

Running::~Running() {
  if (pid_ > 0) {
    // SIGKILL also ends a child stopped by SIGSTOP. Waiting afterwards means the process is gone,
    // and its file locks with it, when the destructor returns.
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

Result Running::wait() {
  Result r;
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  // Once reaped, the id may be reused by the system, so the destructor must not signal it.
  pid_ = -1;
  // Death by a signal is reported as a shell does it: SIGKILL, signal 9, gives 137.
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.out = readBytes(outFile_);
  r.err = readBytes(errFile_);
  return r;
}

std::string Running::outSoFar() const {
  // A snapshot of a child that may still be writing, so callers poll until the text they expect
  // appears.
  return readBytes(outFile_);
}

std::string Running::errSoFar() const {
  return readBytes(errFile_);
}

Result run(const Profile& profile, const std::vector<std::string>& args, const std::string& exe,
           const std::string& stdinFile) {
  return Running(profile, args, exe, stdinFile).wait();
}

std::string zebcfgCopyNamed(const std::string& name) {
  const std::string dir = zebtest::makeTempDir("bin");
  const std::string path = dir + "/" + name;
  std::filesystem::copy_file(ZEBCFG_EXE, path);
  chmod(path.c_str(), 0755);
  return path;
}

nlohmann::json exportStore(const Profile& profile) {
  const Result r = run(profile, {"export"});
  EXPECT_EQ(r.status, 0) << describe(r);
  // With exceptions off, unparsable output gives a discarded value instead of a throw; userSubDbs
  // turns that into null because it is not an object.
  return nlohmann::json::parse(r.out, nullptr, /*allow_exceptions=*/false);
}

nlohmann::json userSubDbs(const nlohmann::json& exportDoc) {
  if (!exportDoc.is_object() || !exportDoc.contains("subdbs")) return nlohmann::json();
  // Works on a copy, so the caller's document keeps its "maintable" entry.
  nlohmann::json subDbs = exportDoc["subdbs"];
  subDbs.erase("maintable");
  return subDbs;
}

std::string describe(const Result& r) {
  return "exit " + std::to_string(r.status) + "\nstdout: " + r.out.substr(0, 2000) +
         "\nstderr: " + r.err.substr(0, 2000);
}

}  // namespace zebcfgtest
