// zebutil base folders and process name on POSIX.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "util/layout_rules.h"
#include "util/zebutil.h"

namespace zebutil {
namespace {

// Unset, empty and relative values all give null, so callers need one test. The pointer leads into
// the environment, so they copy it into a string at once.
const char* absoluteEnv(const char* name) {
  const char* value = std::getenv(name);
  return value && value[0] == '/' ? value : nullptr;
}

// base must not be empty, because back() is undefined then; callers test for that first. "/" gives
// "/.config", "/home/u" gives "/home/u/.config".
std::string join(const std::string& base, const char* name) {
  return base.back() == '/' ? base + name : base + '/' + name;
}

std::string passwdHome() {
  long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(hint > 0 ? static_cast<size_t>(hint) : 1024);
  for (;;) {
    struct passwd entry;
    struct passwd* found = nullptr;
    int rc = ::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found);
    // The size is tested before doubling, so a buffer starting at 1024 gets its last try at
    // 1048576 bytes; a further ERANGE ends in the empty result below.
    if (rc == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (rc != 0 || !found || !found->pw_dir || found->pw_dir[0] != '/') return std::string();
    // Copied into the returned string here, since pw_dir points into buffer, which dies on return.
    return found->pw_dir;
  }
}

// The user's configuration folder, "" when unknown (an empty or relative
// variable is ignored, as the XDG rules say).
std::string configHome() {
  if (const char* xdg = absoluteEnv("XDG_CONFIG_HOME")) return xdg;
  if (const char* home = absoluteEnv("HOME")) return join(home, ".config");
  std::string home = passwdHome();
  return home.empty() ? home : join(home, ".config");
}

std::string readExePath() {
  std::vector<char> buffer(256);
  for (;;) {
    ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return std::string();
    // readlink cuts a long path without an error, so a full buffer counts as cut: 256 bytes of 256
    // means another try with 512.
    if (static_cast<size_t>(n) < buffer.size()) return std::string(buffer.data(), static_cast<size_t>(n));
    buffer.resize(buffer.size() * 2);
  }
}

std::string computeProcessName() {
  std::string path = readExePath();
  // The kernel marks an executable replaced on disk (an update while the
  // program runs); the program is still the one of that name.
  const std::string kDeleted = " (deleted)";
  struct stat st;
  if (path.size() > kDeleted.size() &&
      path.compare(path.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0 &&
      ::lstat(path.c_str(), &st) != 0) {
    path.resize(path.size() - kDeleted.size());
  }
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A folder only this user can write into: a real directory (lstat, so a
// link does not count) owned by the effective user, closed to group and
// others.
bool isPrivateDir(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
         (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

std::string cacheHome() {
  if (const char* xdg = absoluteEnv("XDG_CACHE_HOME")) return xdg;
  if (const char* home = absoluteEnv("HOME")) return join(home, ".cache");
  std::string home = passwdHome();
  return home.empty() ? home : join(home, ".cache");
}

// $TMPDIR only while nobody else can create names in it; a shared folder
// such as /tmp lets another user take any name first (a user id in a name
// is public), so the user's cache folder serves instead.
std::string computeTempDir() {
  if (const char* tmp = absoluteEnv("TMPDIR")) {
    std::string path = tmp;
    if (path.size() > 1 && path.back() == '/') path.pop_back();
    if (isPrivateDir(path)) return path;
  }
  const std::string cache = cacheHome();
  if (cache.empty()) return cache;
  std::string own = join(cache, zebsdk::layout::kOwnTempFolder);
  while (own.size() > 1 && own.back() == '/') own.pop_back();
  return makePrivateDir(own.c_str()) ? own : std::string();
}

}  // namespace

// The base folders are never destroyed: a host's static objects (a store
// shut down at exit) may use them after the SDK's own statics are gone.
const std::string& getAppDataDir() {
  static const std::string* const dir = [] {
    std::string base = configHome();
    return new std::string(base.empty() ? base : join(base, zebsdk::layout::kVendorFolder));
  }();
  return *dir;
}

const std::string& getTempDir() {
  static const std::string* const dir = new std::string(computeTempDir());
  return *dir;
}

std::string getProcessName() {
  static const std::string* const name = new std::string(computeProcessName());
  return *name;
}

std::string getReportProcessName() {
  return getProcessName();
}

}  // namespace zebutil
