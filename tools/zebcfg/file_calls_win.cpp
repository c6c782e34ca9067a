// file_calls.h on Windows: every name through the UTF-16 calls (the narrow
// ones read the ANSI code page, not UTF-8), failures reported through errno
// as on POSIX (platform.h does the mapping).
#include <windows.h>

#include <cerrno>
#include <cstring>

#include "file_calls.h"
#include "platform.h"
#include "util/wide_path.h"

namespace zebcfg {

bool isRegularFile(const std::string& path) {
  return sys::linkInfo(path).isRegular;
}

bool isFolder(const std::string& path) {
  return sys::fileInfo(path).isFolder;
}

bool pathExists(const std::string& path) {
  return sys::linkInfo(path).exists;
}

int64_t modifiedSeconds(const std::string& path) {
  return sys::fileInfo(path).modifiedNs / 1000000000;
}

uint64_t fileBytes(const std::string& path) {
  const sys::FileInfo info = sys::fileInfo(path);
  return info.size > 0 ? static_cast<uint64_t>(info.size) : 0;
}

bool isEmptyFile(const std::string& path) {
  const sys::FileInfo info = sys::fileInfo(path);
  return info.isRegular && info.size == 0;
}

bool mayRead(const std::string& path) {
  return sys::mayRead(path);
}

bool mayWrite(const std::string& path) {
  return sys::mayWrite(path);
}

std::string localTimeText(int64_t seconds) {
  return sys::localTimeText(seconds);
}

std::vector<std::string> folderEntryNames(const std::string& folder) {
  return sys::folderNames(folder);
}

bool mayShareStore(const std::string& folder) {
  // Under Wine no second process shares an open store; elsewhere the
  // profile's ACL lets its user write both.
  return sys::mayWrite(folder);
}

MoveResult renameNoReplace(const std::string& from, const std::string& to, std::string* error) {
  if (sys::renameNoReplace(from, to)) return MoveResult::Moved;
  if (errno == EEXIST) return MoveResult::NameTaken;
  *error = "cannot move " + from + " to " + to + ": " + std::strerror(errno);
  return MoveResult::Failed;
}

bool renameOver(const std::string& from, const std::string& to, std::string* error) {
  if (sys::renameReplacing(from, to)) return true;
  *error = "cannot move " + from + " to " + to + ": " + std::strerror(errno);
  return false;
}

bool removeFile(const std::string& path) {
  return sys::removeFile(path) || errno == ENOENT;
}

void removeTree(const std::string& folder) {
  for (const std::string& name : folderEntryNames(folder)) {
    const std::string path = folder + "\\" + name;
    const sys::FileInfo info = sys::linkInfo(path);
    if (info.isFolder) {
      removeTree(path);
    } else {
      sys::removeFile(path);
    }
  }
  sys::removeFolder(folder);
}

bool makePrivateFolder(const std::string& folder) {
  return sys::makeFolder(folder);
}

std::string makePrivateTempFolder(const std::string& hint, std::string* error) {
  const std::string parent = sys::temporaryFolder();
  const std::string made =
      parent.empty() ? std::string() : sys::makeUniqueFolder(parent, "zebcfg-" + hint + "-");
  if (made.empty()) *error = "cannot make a private folder in " + parent + ": " + std::strerror(errno);
  return made;
}

void syncFolder(const std::string&) {
  // Moves are made with MOVEFILE_WRITE_THROUGH: on the disk once they return.
}

std::optional<uint64_t> freeBytesAt(const std::string& path) {
  zebutil::WidePath wide(path.c_str());
  ULARGE_INTEGER available;
  if (!wide || !GetDiskFreeSpaceExW(wide.get(), &available, nullptr, nullptr)) return std::nullopt;
  return available.QuadPart;
}

FileIdentity fileIdentity(const std::string& path) {
  FileIdentity id;
  zebutil::WidePath wide(path.c_str());
  if (!wide) return id;
  HANDLE h =
      CreateFileW(wide.get(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return id;
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileInformationByHandle(h, &info))
    id = FileIdentity{true, info.dwVolumeSerialNumber,
                      (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
  CloseHandle(h);
  return id;
}

std::string lastSystemError() {
  return std::strerror(errno);
}

std::string sdkLibraryFolder() {
  HMODULE sdk = GetModuleHandleW(L"zebsdk.dll");
  wchar_t name[MAX_PATH * 4];
  const DWORD n = sdk ? GetModuleFileNameW(sdk, name, static_cast<DWORD>(sizeof name / sizeof name[0])) : 0;
  if (n == 0 || n >= sizeof name / sizeof name[0]) return std::string();
  const std::string path = zebutil::Utf8Text(name).str();
  const size_t sep = path.find_last_of("\\/");
  return sep == std::string::npos ? std::string() : path.substr(0, sep);
}

}  // namespace zebcfg
