// zebutil: the platform layer's file, folder, time and text operations.
//
// Paths are NUL-terminated UTF-8. No operation logs or throws for a failed
// file operation: each answers false, 0 or an empty text (allocation failure
// still raises std::bad_alloc). Operations keep no state unless said
// otherwise and may run on any thread at once.
//
// The portable part lives in zebutil.cpp; zebutil_posix.cpp and
// zebutil_win.cpp hold the operating-system calls, one of them per build.
#pragma once

#include <cstdint>
#include <string>

namespace zebutil {

// The platform separator: '/' on POSIX, '\\' on Windows.
char pathSeparator();

// The path with every foreign separator turned into the platform one
// ('\\' -> '/' on POSIX, '/' -> '\\' on Windows). Null gives "".
std::string normalizePath(const char* path);

// True when path names an existing directory.
bool isDirExist(const char* path);
// True when path names an existing entry that is not a directory.
bool isFileExist(const char* path);
// Creates the directory with every missing parent. False for null, a
// relative path, an already existing path or any failure.
bool mkpath(const char* path);
// Deletes a non-directory entry.
bool deleteFile(const char* path);
// Moves a file; never replaces an existing target (false then, both kept).
bool moveFile(const char* from, const char* to);
// Copies the bytes of from into to, replacing to. The copy is created with
// owner-only access on POSIX.
bool copyFile(const char* from, const char* to);
// Atomically replaces to by from (a file beside it), durably: the new file
// is flushed before the rename and the folder after it.
bool replaceFile(const char* from, const char* to);
// Size in bytes (64-bit); 0 for a directory, a missing path or any failure.
uint64_t getFileSize(const char* path);

// Deletes the engine's files of the database in folder (data file, lock
// file, then the folder when it is empty). True when they are gone, also when
// the folder keeps other entries. False for a missing folder and for files
// another process has in use (the engine's ensure-unused mode on POSIX, the
// system's refusal on Windows).
bool cleanupDb(const char* folder);

// Creates folder (and missing parents) for the temporary tree, which may be
// shared with other users: on POSIX a new folder gets mode 0700, and the
// answer is true only while the folder is a real directory (not a link)
// owned by this user and not writable by group or others. On Windows the
// same as mkpath-or-exists.
bool makePrivateDir(const char* folder);

// Wall-clock milliseconds since 1970-01-01 UTC.
int64_t getCurrentTimeMs();

// Base folders, computed once per process (thread-safe) and never again,
// even when empty. getAppDataDir: the user's roaming application-data folder
// + separator + "halvorn" ("" when the folder is unknown); getSuiteDataDir:
// that + separator + "studio9" ("" when the first is ""); getTempDir: the
// user's temporary folder without a trailing separator.
const std::string& getAppDataDir();
const std::string& getSuiteDataDir();
const std::string& getTempDir();

// The host executable's file name without its extension (on POSIX the whole
// last path component). Computed once per process.
std::string getProcessName();
// The name reports carry: getProcessName, or the whole file name when the
// executable's path holds no dot.
std::string getReportProcessName();

// UTF-8 -> UTF-16 (NUL-terminated). *out receives a malloc'd buffer the
// caller frees, also when the conversion fails after allocating. False for a
// null text or out, or invalid input.
bool utf8ToWide(const char* text, char16_t** out);
// UTF-16 -> multibyte in the given code page (only 65001, UTF-8, is used).
bool wideToMultiByte(const char16_t* text, char** out, uint32_t codePage);

constexpr uint32_t kCodePageUtf8 = 65001;

// Copies the data file of database folder from into database folder to
// (recovery); see the restore procedure. Implemented under src/recovery.
bool restoreDb(const char* from, const char* to);

}  // namespace zebutil
