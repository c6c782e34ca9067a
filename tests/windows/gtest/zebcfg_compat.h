// Forced into zebcfg's end-to-end test sources in the Windows build (after
// posix_compat.h): the POSIX calls those sources make for setups Windows
// does not have (other users, links, terminals, stopping a process) fail
// here, so the cases that need them fail and are named in
// zebwin_gt_zebcfg.skip; truncate and chmod act on UTF-8 names.
#pragma once

#if defined(_WIN32)
#include <direct.h>
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
// Every header that names open, truncate or chmod as a member or in its
// own code comes in before the macros below do.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#ifndef SIGSTOP
#define SIGSTOP 19
#endif
#ifndef SIGCONT
#define SIGCONT 18
#endif
#ifndef O_NOCTTY
#define O_NOCTTY 0
#endif
#ifndef O_CLOEXEC
#define O_CLOEXEC 0
#endif

// Global, so that the sources' "::open(" stays valid after the macro.
int zebwin_truncate_utf8(const char* path, long long size);
int zebwin_chmod_utf8(const char* path, int mode);
int zebwin_open_utf8(const char* path, int flags, int mode = 0600);
int zebwin_mkdir_utf8(const char* path);
long long pwrite(int fd, const void* data, size_t size, long long offset);

// Record locks of a whole file, as the SDK's recovery lock on Windows: a
// LockFileEx lock of byte 0, shared (F_RDLCK) or exclusive (F_WRLCK).
struct flock {
  short l_type;
  short l_whence;
  long long l_start;
  long long l_len;
  int l_pid;
};
#define F_RDLCK 0
#define F_WRLCK 1
#define F_UNLCK 2
#define F_OFD_SETLK 37
int fcntl(int fd, int command, struct flock* lock);
inline int chown(const char*, unsigned, unsigned) {
  errno = ENOSYS;
  return -1;
}

inline unsigned geteuid() {
  return 1000;  // not root: the cases that give files to another user stay out
}
inline int symlink(const char*, const char*) {
  errno = ENOSYS;
  return -1;
}
inline int kill(int, int) {
  errno = ENOSYS;
  return -1;
}
inline int posix_openpt(int) {
  errno = ENOSYS;
  return -1;
}
inline int grantpt(int) {
  return -1;
}
inline int unlockpt(int) {
  return -1;
}
inline const char* ptsname(int) {
  return "";
}
#define truncate(path, size) zebwin_truncate_utf8(path, size)
#define chmod(path, mode) zebwin_chmod_utf8(path, mode)
#define open(...) zebwin_open_utf8(__VA_ARGS__)
#define mkdir(path, mode) zebwin_mkdir_utf8(path)
#endif
