// zebutil: the platform layer's file, folder, time and text operations.
//
// Paths are NUL-terminated UTF-8. No operation logs or throws for a failed
// file operation: each answers false, 0 or an empty text (allocation failure
// still raises std::bad_alloc). Operations keep no state unless said
// otherwise and may run on any thread at once. On POSIX, paths are handed to
// the system as they are and may have any length; existence and size tests
// follow symbolic links (stat).
//
// The portable part lives in zebutil.cpp. The operating-system calls behind
// it are in platform files, one set per build: zebutil_posix.cpp with
// zebutil_dirs_posix.cpp and zebutil_text_posix.cpp; zebutil_win.cpp with
// the _dirs, _text, _attrs and _shell _win.cpp files. Every src/util file
// ending in _posix.cpp or _win.cpp belongs to the platform layer
// (src/util/sources.cmake lists them).
#pragma once

#include <cstdint>
#include <string>

namespace zebutil {

// The platform separator: '/' on POSIX, '\\' on Windows.
char pathSeparator();

// The path with every foreign separator turned into the platform one
// ('\\' -> '/' on POSIX, '/' -> '\\' on Windows). Null gives "".
std::string normalizePath(const char* path);
// normalizePath without trailing separators (a lone root separator stays):
// one spelling of a folder, for comparing and for names built beside it.
std::string folderWithoutTrailingSeparator(const char* path);

// True when path names an existing directory.
bool isDirExist(const char* path);
// True when path names an existing entry that is not a directory.
bool isFileExist(const char* path);
// Creates the directory with every missing parent (mode 0755 on POSIX,
// narrowed by the umask). False for null, a relative path, an already
// existing entry of that name or any failure; parents created before a
// failure stay.
bool mkpath(const char* path);
// Deletes a non-directory entry.
bool deleteFile(const char* path);
// Moves a file (not a directory); never replaces an existing target (false
// then, both kept). False without touching anything when from is missing.
bool moveFile(const char* from, const char* to);
// Moves a directory (not a file) within its file system; never replaces an
// existing entry at to (false then, both kept). False without touching
// anything when from is not a directory.
bool moveDir(const char* from, const char* to);
// Copies the bytes of from into to, replacing to, and flushes the copy to
// disk. On POSIX the old target is unlinked first and the copy is a new file
// of mode 0600 (backups are private; a link planted at to is replaced, never
// followed; another user's file or a folder at to is refused and stays). A
// failure leaves no partial copy; a missing or unreadable from leaves to as
// it was.
bool copyFile(const char* from, const char* to);
// Atomically replaces to by from (a file in the same folder), durably: the
// new file is flushed before the rename and the folder after it. False when
// from cannot be flushed or renamed (to unchanged), and also when the folder
// cannot be flushed afterwards (the new file is then in place, but its
// survival of a crash is not assured).
bool replaceFile(const char* from, const char* to);
// Size in bytes (64-bit); 0 for a directory, a missing path or any failure.
uint64_t getFileSize(const char* path);

// Creates folder (and missing parents) for the temporary tree, which may be
// shared with other users: on POSIX a new folder gets mode 0700, and the
// answer is true only while the folder is a real directory (not a link)
// owned by this user and not writable by group or others. A link planted at
// folder gives false and nothing is created through it. Only the last
// component is checked: for nested private folders call it for each level,
// outermost first. False for null or a relative path. On Windows the same as
// mkpath-or-exists.
bool makePrivateDir(const char* folder);
// "" while folder is such a private directory; otherwise why not, naming
// the folder ("<folder> is owned by user 65534", "... is a symbolic link").
// Creates nothing. On Windows only whether it is a folder.
std::string whyNotPrivate(const char* folder);

// Wall-clock milliseconds since 1970-01-01 UTC (on POSIX through the
// platform layer's system-call table, so a test can make it jump).
int64_t getCurrentTimeMs();

// Base folders, computed once per process (thread-safe) and never again,
// even when empty; "" always means unknown, never the root. getAppDataDir:
// the user's roaming application-data folder + separator + "halvorn" (on
// POSIX the folder is $XDG_CONFIG_HOME when absolute, else $HOME/.config
// when $HOME is absolute, else the passwd home of the effective user +
// "/.config"); getSuiteDataDir: that + separator + "studio9" ("" when the
// first is ""); getTempDir: the user's temporary folder with one trailing
// separator dropped, a folder nobody else can write into. On POSIX $TMPDIR
// when it is absolute and a real directory owned by the effective user and
// closed to group and others; otherwise (unset, or shared like /tmp)
// ${XDG_CACHE_HOME:-$HOME/.cache}/zebsdk-tmp, created 0700 and used only
// while it is private in the same way ("" when it is not). These texts are
// never destroyed: static objects of a host may use them at exit.
const std::string& getAppDataDir();
const std::string& getSuiteDataDir();
const std::string& getTempDir();

// The host executable's file name without its extension (on POSIX the whole
// last path component of /proc/self/exe, dots included; the kernel's
// " (deleted)" mark of a replaced executable is not part of it). "" when the
// path cannot be read. Computed once per process.
std::string getProcessName();
// The name reports carry: getProcessName, or the whole file name when the
// executable's path holds no dot. On POSIX always getProcessName.
std::string getReportProcessName();

// UTF-8 -> UTF-16 in native byte order, NUL-terminated. *out (when out is not
// null) is set to null first; once the input measured valid it receives a
// zero-filled malloc'd buffer of the measured size, which the caller frees
// with free(), also when the conversion fails after allocating. False for a
// null text or out, or invalid UTF-8 (nothing allocated then).
bool utf8ToWide(const char* text, char16_t** out);
// UTF-16 -> multibyte in the given code page, same contract. Only 65001
// (UTF-8) is supported; any other code page and unpaired surrogates give
// false without allocating.
bool wideToMultiByte(const char16_t* text, char** out, uint32_t codePage);

constexpr uint32_t kCodePageUtf8 = 65001;

// True when this Windows process runs under Wine (ntdll exports
// wine_get_version there and nowhere else); always false on POSIX. Wine
// cannot give the engine the file-sharing semantics its shared mode relies
// on. Computed once per process.
bool runningUnderWine();

}  // namespace zebutil
