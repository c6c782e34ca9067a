// zebcfg's system calls on Windows: every name goes through the UTF-16 calls
// (the C runtime's narrow calls read the ANSI code page, not UTF-8), the base
// folders and the process name are the SDK's own (its platform layer, built
// in), and the console speaks UTF-8.
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform.h"
#include "util/folder_lock.h"
#include "util/wide_path.h"
#include "util/zebutil.h"
#include "util/zebutil_win.h"

namespace zebcfg::sys {
namespace {

// errno for the last system error, so that callers report as on POSIX.
void setErrnoFromLastError() {
  // Must run directly after the failed call, since another system call may replace the last error.
  // Codes not listed become EIO, so a caller that tests for EEXIST sees it only for a name that is
  // really taken.
  switch (GetLastError()) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
      errno = ENOENT;
      break;
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS:
      errno = EEXIST;
      break;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      errno = EACCES;
      break;
    case ERROR_DIR_NOT_EMPTY:
      errno = ENOTEMPTY;
      break;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      errno = ENOSPC;
      break;
    default:
      errno = EIO;
  }
}

// Passes a call's result on as a bool and touches errno only on failure, so errno means nothing
// after a true.
bool answer(BOOL ok) {
  if (!ok) setErrnoFromLastError();
  return ok != 0;
}

std::string utf8(const wchar_t* wide) {
  return zebutil::Utf8Text(wide).str();
}

// One attribute query serves both forms and opens no file. A path that cannot be turned into a
// wide one looks the same as a missing entry: exists stays false.
FileInfo infoOf(const std::string& path, bool followLinks) {
  FileInfo info;
  zebutil::WidePath wide(path.c_str());
  if (!wide) return info;
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(wide.get(), GetFileExInfoStandard, &data)) return info;
  const bool link = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  info.exists = true;
  info.isFolder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  // When links are not followed, a reparse point is never reported as a regular file.
  info.isRegular = !info.isFolder && (followLinks || !link);
  // The high half is widened before the shift, as shifting a 32-bit value by 32 is undefined. High
  // 1 and low 5 give 4294967301.
  info.size = static_cast<int64_t>((static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
  ULARGE_INTEGER t;
  t.LowPart = data.ftLastWriteTime.dwLowDateTime;
  t.HighPart = data.ftLastWriteTime.dwHighDateTime;
  // 100 ns ticks since 1601.
  constexpr uint64_t kEpochTicks = 116444736000000000ULL;
  // A time at or before 1970 gives 0, because the unsigned subtraction would wrap. Ten ticks after
  // the epoch give 1000 ns.
  info.modifiedNs = t.QuadPart > kEpochTicks ? static_cast<int64_t>((t.QuadPart - kEpochTicks) * 100) : 0;
  return info;
}

}  // namespace

FileInfo fileInfo(const std::string& path) {
  return infoOf(path, true);
}
FileInfo linkInfo(const std::string& path) {
  return infoOf(path, false);
}

bool mayRead(const std::string& path) {
  zebutil::WidePath wide(path.c_str());
  if (!wide) return false;
  // Tries a real open, so that the access rules of the entry decide and not just its attributes.
  // All sharing modes are allowed so as not to disturb other users of the file, and
  // FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a folder.
  HANDLE h = CreateFileW(wide.get(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  // A sharing violation means that another process holds the file open in a way that excludes this
  // one, not that the user lacks the right to read it.
  if (h == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_SHARING_VIOLATION;
  CloseHandle(h);
  return true;
}

bool mayWrite(const std::string& path) {
  zebutil::WidePath wide(path.c_str());
  if (!wide) return false;
  const DWORD attributes = GetFileAttributesW(wide.get());
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  // A folder's read-only bit means nothing to the files inside it.
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 || (attributes & FILE_ATTRIBUTE_READONLY) == 0;
}

bool removeFile(const std::string& path) {
  zebutil::WidePath wide(path.c_str());
  // With no wide path no system call is made, so errno is set by hand to keep the promise that
  // each failure sets it. The functions below do the same.
  return wide ? answer(DeleteFileW(wide.get())) : (errno = ENOENT, false);
}
bool removeFolder(const std::string& path) {
  zebutil::WidePath wide(path.c_str());
  return wide ? answer(RemoveDirectoryW(wide.get())) : (errno = ENOENT, false);
}
bool makeFolder(const std::string& path) {
  // The profile's ACL keeps the folder the user's.
  zebutil::WidePath wide(path.c_str());
  return wide ? answer(CreateDirectoryW(wide.get(), nullptr)) : (errno = ENOENT, false);
}
bool renameReplacing(const std::string& from, const std::string& to) {
  zebutil::WidePath a(from.c_str()), b(to.c_str());
  if (!a || !b) return errno = ENOENT, false;
  // MOVEFILE_WRITE_THROUGH returns only once the move has reached the disk. Without
  // MOVEFILE_COPY_ALLOWED a move to another volume fails instead of turning into a copy.
  return answer(MoveFileExW(a.get(), b.get(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH));
}
bool renameNoReplace(const std::string& from, const std::string& to) {
  zebutil::WidePath a(from.c_str()), b(to.c_str());
  if (!a || !b) return errno = ENOENT, false;
  // Leaving out MOVEFILE_REPLACE_EXISTING makes an existing target fail the call, which answer
  // turns into EEXIST.
  return answer(MoveFileExW(a.get(), b.get(), MOVEFILE_WRITE_THROUGH));
}

std::vector<std::string> folderNames(const std::string& folder) {
  std::vector<std::string> names;
  zebutil::WidePath pattern((folder + "\\*").c_str());
  if (!pattern) return names;
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(pattern.get(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  // The first entry comes with the search handle, so it is handled before FindNextFileW is asked.
  // An error midway ends the loop like the end of the folder does, leaving the names read so far.
  do {
    const std::string name = utf8(found.cFileName);
    if (!name.empty() && name != "." && name != "..") names.push_back(name);
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return names;
}

std::string makeUniqueFolder(const std::string& root, const std::string& prefix) {
  // The profile's temporary folder is the user's own; a fresh name is
  // enough. Tick count and process id make it unique, a taken one is retried.
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    // Process 1234 at tick 5000 tries prefix + "1234-5000-0" first; the attempt number keeps the
    // next name different even within the same tick.
    const std::string name = root + "\\" + prefix + std::to_string(GetCurrentProcessId()) + "-" +
                             std::to_string(GetTickCount64()) + "-" + std::to_string(attempt);
    if (makeFolder(name)) return name;
    // Only a taken name is worth another try; any other failure would meet the next name too, so
    // it ends the search with errno from makeFolder.
    if (errno != EEXIST) return std::string();
  }
  return std::string();
}

int openForReading(const std::string& path) {
  zebutil::WidePath wide(path.c_str());
  if (!wide) {
    errno = ENOENT;
    return -1;
  }
  // _O_BINARY keeps the runtime from translating line ends and from taking a Ctrl-Z byte as the
  // end of the file.
  return ::_wopen(wide.get(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
}

int descriptorOf(intptr_t handle) {
  // The descriptor takes over the handle: closing the descriptor closes the handle as well, so it
  // must not be closed a second time.
  return ::_open_osfhandle(handle, _O_BINARY);
}

bool syncDescriptor(int fd) {
  return ::_commit(fd) == 0;
}

std::string configHome() {
  // The SDK's base is "<roaming>\halvorn": zebcfg's own settings go beside
  // it, in the roaming folder itself.
  std::string base = zebutil::getAppDataDir();
  // Cuts the last path component: "C:\Data\x" gives "C:\Data". A path without a separator gives an
  // empty string, the sign for an unknown folder.
  const size_t sep = base.find_last_of("\\/");
  return sep == std::string::npos ? std::string() : base.substr(0, sep);
}

std::string temporaryFolder() {
  return zebutil::getTempDir();
}

char separator() {
  return '\\';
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
  // A time the runtime cannot convert is shown as its plain number of seconds.
  if (localtime_s(&local, &t) != 0) return std::to_string(secondsSinceEpoch);
  TIME_ZONE_INFORMATION zone;
  const DWORD kind = GetTimeZoneInformation(&zone);
  // Windows counts the minutes to add to local time to reach UTC, the opposite sign of the printed
  // offset.
  long bias = -zone.Bias;
  if (kind == TIME_ZONE_ID_DAYLIGHT) bias -= zone.DaylightBias;
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  char offset[16];
  // The sign is printed apart and the digits come from the absolute value, so -210 minutes give
  // "-0330".
  std::snprintf(offset, sizeof offset, " %c%02ld%02ld", bias < 0 ? '-' : '+', (bias < 0 ? -bias : bias) / 60,
                (bias < 0 ? -bias : bias) % 60);
  return std::string(text) + offset;
}

const void* sdkLibrarySymbol(const char* name) {
  // GetModuleHandleW neither loads the library nor adds a reference, so there is nothing to
  // release here.
  HMODULE sdk = GetModuleHandleW(L"zebsdk.dll");
  if (sdk == nullptr) return nullptr;
  return reinterpret_cast<const void*>(GetProcAddress(sdk, name));
}

bool enginePath(const std::string& path, std::string* out) {
  return zebutil::engineNarrowPath(path.c_str(), out);
}

std::vector<std::string> utf8Arguments(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  // Falls back to the narrow arguments when the wide command line cannot be split.
  if (wide == nullptr) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> args;
  for (int i = 0; i < count; ++i) args.push_back(utf8(wide[i]));
  // CommandLineToArgvW returns one block for the array and its strings, so a single LocalFree
  // frees it, after the last string is converted.
  LocalFree(wide);
  return args;
}

void prepareProcess() {
  // Output is UTF-8 bytes (values, names, messages): the console shows them
  // as such, and nothing turns "\n" into "\r\n" inside a value or a document.
  SetConsoleOutputCP(CP_UTF8);
  ::_setmode(_fileno(stdout), _O_BINARY);
  ::_setmode(_fileno(stderr), _O_BINARY);
  ::_setmode(_fileno(stdin), _O_BINARY);
}

bool errIsTerminal() {
  DWORD mode = 0;
  // The mode itself is not used: the call fails for a file or a pipe, and that is the test.
  return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

void writeErrDirect(const std::string& text) {
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

std::string signalName(int signal) {
  return "signal " + std::to_string(signal);
}

bool underWine() {
  return zebutil::runningUnderWine();
}

}  // namespace zebcfg::sys
