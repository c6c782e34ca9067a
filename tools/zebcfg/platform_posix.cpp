/*
 * Answers platform.h with POSIX and Linux calls, mostly one system call per function, and keeps no
 * data between calls. Both stat forms share infoOf, so a followed and an unfollowed entry are read
 * alike. The longer functions are those with a second way to an answer: the rename falls back to a
 * hard link, and the configuration folder is looked for in three places.
 */
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <zebsdk/zebsdk.h>
#include "platform.h"

namespace zebcfg::sys {
namespace {

// A failed stat gives the default FileInfo, so exists is false and the caller gets no reason. The
// time joins seconds and nanoseconds: 5 s and 250 ns become 5000000250.
FileInfo infoOf(int rc, const struct stat& st) {
  FileInfo info;
  if (rc != 0) return info;
  info.exists = true;
  info.isFolder = S_ISDIR(st.st_mode);
  info.isRegular = S_ISREG(st.st_mode);
  info.size = static_cast<int64_t>(st.st_size);
  info.modifiedNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return info;
}

}  // namespace

FileInfo fileInfo(const std::string& path) {
  struct stat st {};
  const int rc = ::stat(path.c_str(), &st);
  return infoOf(rc, st);
}

FileInfo linkInfo(const std::string& path) {
  struct stat st {};
  const int rc = ::lstat(path.c_str(), &st);
  return infoOf(rc, st);
}

// access answers for the real user id, not the effective one.
bool mayRead(const std::string& path) {
  return ::access(path.c_str(), R_OK) == 0;
}
bool mayWrite(const std::string& path) {
  return ::access(path.c_str(), W_OK) == 0;
}

bool removeFile(const std::string& path) {
  return ::unlink(path.c_str()) == 0;
}
bool removeFolder(const std::string& path) {
  return ::rmdir(path.c_str()) == 0;
}
bool makeFolder(const std::string& path) {
  return ::mkdir(path.c_str(), 0700) == 0;
}
bool renameReplacing(const std::string& from, const std::string& to) {
  return ::rename(from.c_str(), to.c_str()) == 0;
}

// The kernel makes the check and the rename one step, so no other process can take the name in
// between. Only EINVAL and ENOSYS, the flag not being supported, lead to the fallback; EEXIST goes
// straight back to the caller.
bool renameNoReplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system without the flag: a hard link fails on an existing name.
  if (::link(from.c_str(), to.c_str()) != 0) return false;
  // Until this succeeds the file has both names. If the old one cannot be removed, the new one is
  // taken away again, and errno is put back because that second unlink may change it.
  if (::unlink(from.c_str()) == 0) return true;
  const int saved = errno;
  ::unlink(to.c_str());
  errno = saved;
  return false;
}

std::vector<std::string> folderNames(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (const dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
  }
  return names;
}

std::string makeUniqueFolder(const std::string& root, const std::string& prefix) {
  // mkdtemp makes the folder 0700 under a fresh name, so even a shared
  // temporary folder is safe.
  std::string pattern = root + "/" + prefix + "XXXXXX";
  // mkdtemp overwrites the six X characters in place, so pattern holds the real name afterwards.
  return ::mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
}

int openForReading(const std::string& path) {
  // O_CLOEXEC keeps the descriptor out of programs this process starts.
  return ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
}
int descriptorOf(intptr_t handle) {
  return static_cast<int>(handle);
}
bool syncDescriptor(int fd) {
  return ::fsync(fd) == 0;
}

std::string configHome() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  const char* home = std::getenv("HOME");
  // A relative path in either variable is passed over, so the answer never depends on the working
  // directory. The password database is asked last, for a process started without HOME.
  if (xdg && xdg[0] == '/') return xdg;
  if (home && home[0] == '/') return std::string(home) + "/.config";
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && pw->pw_dir[0] == '/')
    return std::string(pw->pw_dir) + "/.config";
  return "";
}

std::string temporaryFolder() {
  const char* tmp = std::getenv("TMPDIR");
  // A relative or unset TMPDIR gives /tmp. Trailing slashes are then cut, "/var/tmp//" becoming
  // "/var/tmp", while a lone "/" stays.
  std::string dir = tmp && tmp[0] == '/' ? tmp : "/tmp";
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

char separator() {
  return '/';
}

std::string inFolder(const std::string& folder, std::string relative) {
  for (char& c : relative)
    if (c == '/') c = separator();
  return folder + separator() + relative;
}

std::string localTimeText(int64_t secondsSinceEpoch) {
  const time_t t = static_cast<time_t>(secondsSinceEpoch);
  char text[64];
  struct tm local;
  localtime_r(&t, &local);
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S %z", &local);
  return text;
}

const void* sdkLibrarySymbol(const char* name) {
  const void* symbol = nullptr;
  Dl_info where;
  // Asks the loader which file holds a function of the SDK, so the library is found under whatever
  // path it was loaded from.
  if (dladdr(reinterpret_cast<void*>(&createZEBHandlerCallback), &where) != 0 && where.dli_fname) {
    // RTLD_NOLOAD only gives a handle to a library already loaded. The dlclose below drops just
    // that extra reference, so the symbol's address stays valid while the library is loaded.
    if (void* sdk = dlopen(where.dli_fname, RTLD_NOW | RTLD_NOLOAD)) {
      symbol = dlsym(sdk, name);
      dlclose(sdk);
    }
  }
  return symbol;
}

bool enginePath(const std::string& path, std::string* out) {
  *out = path;
  return true;
}

std::vector<std::string> utf8Arguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

void prepareProcess() {
  // A reader that goes away (zebcfg export | head) must not kill zebcfg
  // before it has given the store back; the failed write is reported instead.
  ::signal(SIGPIPE, SIG_IGN);
}

bool errIsTerminal() {
  return isatty(STDERR_FILENO) == 1;
}

void writeErrDirect(const std::string& text) {
  [[maybe_unused]] ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
}

std::string signalName(int signal) {
  return ::strsignal(signal);
}

bool underWine() {
  return false;
}

}  // namespace zebcfg::sys
