// Forced into every shared test source of the Windows build: the few POSIX
// spellings those sources use, over the wide-character C runtime so that
// UTF-8 paths beyond ASCII work (the narrow calls would read them in the
// ANSI code page).
#pragma once

#if defined(_WIN32)
#include <sys/stat.h>

#include <csignal>

#ifndef SIGKILL
#define SIGKILL 9
#endif

#include <string>

// Global, so that a source's "::stat(" stays valid after the macro.
int zebwin_stat_utf8(const char* path, struct stat* out);
namespace zebwin_compat {
// A path in the folder of this program (the test programs' checking helper
// is copied to zebsdk/zebsdk-check.exe there, as beside the DLL).
std::string besideThisProgram(const char* relative);
}  // namespace zebwin_compat

// Windows has no symbolic-link mode bits to skip: lstat is stat.
#define lstat(path, out) zebwin_stat_utf8(path, out)
#define stat(path, out) zebwin_stat_utf8(path, out)
#ifndef S_ISREG
#define S_ISREG(m) (((m)&S_IFMT) == S_IFREG)
#endif
#endif
