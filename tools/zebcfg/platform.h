// What zebcfg asks of the operating system beyond file_calls.h (the repair
// commands' and the watch's calls) and base_folders.h (the layout's base
// folders): files and folders by UTF-8 names (UTF-16 calls on Windows, never
// the ANSI code page), its own settings folder, its arguments and the
// console. platform_posix.cpp and platform_win.cpp answer; these three
// headers and their *_posix/*_win files are zebcfg's one seam.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zebcfg::sys {

struct FileInfo {
  bool exists = false;
  bool isFolder = false;
  bool isRegular = false;  // a plain file (a link to one when followed)
  int64_t size = 0;
  int64_t modifiedNs = 0;  // since the epoch
};
// The entry at path, through a link (fileInfo) or the entry itself (linkInfo).
FileInfo fileInfo(const std::string& path);
FileInfo linkInfo(const std::string& path);
// Whether this user may read / write the entry (as access(2) answers).
bool mayRead(const std::string& path);
bool mayWrite(const std::string& path);

// Each sets errno on failure.
bool removeFile(const std::string& path);
bool removeFolder(const std::string& path);
bool makeFolder(const std::string& path);  // owner-only where modes exist
bool renameReplacing(const std::string& from, const std::string& to);
// Never replaces an existing to (EEXIST then).
bool renameNoReplace(const std::string& from, const std::string& to);
// The names in folder, "." and ".." left out; empty when it cannot be read.
std::vector<std::string> folderNames(const std::string& folder);
// A new folder only this user can enter, named prefix + something unique,
// under root; "" with errno set when none could be made.
std::string makeUniqueFolder(const std::string& root, const std::string& prefix);

// A C runtime descriptor for reading path (binary), -1 with errno set.
int openForReading(const std::string& path);
// The descriptor of a SafeFile's handle (the handle itself on POSIX).
int descriptorOf(intptr_t handle);
bool syncDescriptor(int fd);

// Where this user's configuration lives: $XDG_CONFIG_HOME or ~/.config on
// POSIX, the roaming application-data folder on Windows; "" when unknown.
std::string configHome();
// The user's temporary folder ($TMPDIR or /tmp; the profile's TMP on
// Windows), for private folders of zebcfg's own.
std::string temporaryFolder();
char separator();
// folder + separator + relative, relative's "/" turned into the separator.
std::string inFolder(const std::string& folder, std::string relative);
// "YYYY-MM-DD HH:MM:SS +hhmm" in local time.
std::string localTimeText(int64_t secondsSinceEpoch);
// The address of an export of the loaded SDK library (not of zebcfg's own
// copy of the engine), or null.
const void* sdkLibrarySymbol(const char* name);
// A path the engine's narrow-character open takes for path: the path itself
// on POSIX; on Windows its short (8.3) form where it is not ASCII. False when
// there is none (the engine would open another name).
bool enginePath(const std::string& path, std::string* out);

// The arguments as UTF-8 (on Windows read again from the wide command line).
std::vector<std::string> utf8Arguments(int argc, char** argv);
// Once at start: a closed reader must not end zebcfg (SIGPIPE ignored);
// console output in UTF-8 and standard streams in binary mode on Windows.
void prepareProcess();
bool errIsTerminal();
// Writes to standard error past the C runtime's buffers.
void writeErrDirect(const std::string& text);
// What ended a child: the signal's name on POSIX.
std::string signalName(int signal);
// Whether this Windows process runs under Wine, where the engine opens a
// store in its exclusive mode only; false on POSIX.
bool underWine();

}  // namespace zebcfg::sys
