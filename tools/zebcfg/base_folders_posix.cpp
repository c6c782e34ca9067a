/*
 * Derives the base folders from the environment, with the password database as the fallback for
 * the home folder, and the program's name from /proc/self/exe. A variable counts only when it
 * holds an absolute path; an empty or relative value is treated as unset. Folders that cannot be
 * found come back as empty strings.
 */
#include "base_folders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace zebcfg {
namespace {

const char* absoluteEnv(const char* name) {
  const char* value = std::getenv(name);
  return value && value[0] == '/' ? value : nullptr;
}

std::string passwdHome() {
  // sysconf gives -1 when the system names no limit; 1024 is then the first size tried.
  const long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(hint > 0 ? static_cast<size_t>(hint) : 1024);
  for (;;) {
    struct passwd entry;
    struct passwd* found = nullptr;
    const int rc = ::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found);
    // ERANGE means the entry did not fit, so the buffer doubles, from 1024 up to 1 MiB at the
    // default start. ERANGE at that size falls through and counts as no home.
    if (rc == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (rc != 0 || !found || !found->pw_dir || found->pw_dir[0] != '/') return std::string();
    // pw_dir points into buffer, so it must be copied into the returned string before buffer goes
    // away.
    return found->pw_dir;
  }
}

std::string underHome(const char* xdgName, const char* folder) {
  // An XDG variable names the folder itself, so nothing is appended; folder is added only below a
  // home.
  if (const char* xdg = absoluteEnv(xdgName)) return xdg;
  std::string home;
  if (const char* env = absoluteEnv("HOME")) {
    home = env;
  } else {
    home = passwdHome();
  }
  if (home.empty()) return home;
  return (home.back() == '/' ? home : home + '/') + folder;
}

}  // namespace

std::string configHomeFolder() {
  return underHome("XDG_CONFIG_HOME", ".config");
}

std::string cacheHomeFolder() {
  return underHome("XDG_CACHE_HOME", ".cache");
}

std::string tmpdirSetting(bool* isPrivate) {
  *isPrivate = false;
  const char* tmp = absoluteEnv("TMPDIR");
  if (tmp == nullptr) return std::string();
  std::string path = tmp;
  // The slash has to go before lstat: with it, a link would be followed and pass for a real
  // folder. "/" alone stays.
  if (path.size() > 1 && path.back() == '/') path.pop_back();
  // Only this user can create names in it: a real folder (not a link) of
  // this user, closed to group and others.
  struct stat st;
  *isPrivate = ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
               (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
  return path;
}

std::string sharedFolderSuffix(const std::string& folder) {
  struct stat st;
  if (::stat(folder.c_str(), &st) != 0) return std::string();
  // For user 1000, a /tmp owned by root with mode 1777 gives "-1000", while a folder of the user's
  // own that is closed to others gives "".
  if ((st.st_mode & S_IWOTH) == 0 && st.st_uid == ::geteuid()) return std::string();
  return "-" + std::to_string(static_cast<unsigned long>(::geteuid()));
}

std::string executableName() {
  std::vector<char> buffer(256);
  for (;;) {
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n <= 0) return std::string();
    // readlink cuts a long path without an error, so a completely filled buffer may hold only part
    // of it and is retried at twice the size.
    if (static_cast<size_t>(n) < buffer.size()) {
      std::string path(buffer.data(), static_cast<size_t>(n));
      // Linux adds this ending once the running file has been unlinked. It is removed only if no
      // file has the full name, so a program really called "app (deleted)" keeps its name.
      const std::string deleted = " (deleted)";
      struct stat st;
      if (path.size() > deleted.size() &&
          path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0 &&
          ::lstat(path.c_str(), &st) != 0)
        path.resize(path.size() - deleted.size());
      const size_t slash = path.rfind('/');
      return slash == std::string::npos ? path : path.substr(slash + 1);
    }
    buffer.resize(buffer.size() * 2);
  }
}

char separator() {
  return '/';
}

}  // namespace zebcfg
