/*
 * Gives test cases private folders, direct file access and child processes joined to them by two
 * pipes. Paths come in as UTF-8 and are widened just before each system call. A parent reads a
 * child's answers with readLine and then lets it go by closing its standard input; tellParent and
 * awaitRelease are the child's side of those same two pipes. Because wait and the destructor both
 * release first, a child blocked in awaitRelease can end before anyone waits for it.
 */
#include "win_helpers.h"

#include <cstdio>
#include <stdexcept>

namespace zebwin {
namespace {

// Removes a folder tree through the wide calls (attributes cleared first, as
// a read-only file refuses deletion).
void removeTree(const std::wstring& dir) {
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((dir + L"\\*").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = found.cFileName;
      // Here continue jumps to the FindNextFileW condition, so the search moves on. Without this
      // test "." would recurse into the same folder without end.
      if (name == L"." || name == L"..") continue;
      const std::wstring full = dir + L"\\" + name;
      SetFileAttributesW(full.c_str(), FILE_ATTRIBUTE_NORMAL);
      // The attributes come from the search result, so the directory bit is still there after the
      // reset above.
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        removeTree(full);
      } else {
        DeleteFileW(full.c_str());
      }
    } while (FindNextFileW(search, &found));
    FindClose(search);
  }
  // Only an empty folder can be removed, hence last.
  RemoveDirectoryW(dir.c_str());
}

// Keeps an argument with spaces in one piece: a"b c becomes "a\"b c".
std::string quoteArgument(const std::string& arg) {
  std::string quoted = "\"";
  for (char c : arg) {
    if (c == '"') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

}  // namespace

std::string toUtf8(const std::wstring& wide) {
  if (wide.empty()) return std::string();
  // The first call measures, the second fills. The length is passed explicitly, so n counts no
  // terminator; a zero length would be an error, hence the early return for empty text.
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), static_cast<int>(wide.size()), nullptr, 0,
                                    nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), static_cast<int>(wide.size()), &out[0], n, nullptr, nullptr);
  return out;
}

std::wstring toWide(const std::string& utf8) {
  if (utf8.empty()) return std::wstring();
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), static_cast<int>(utf8.size()), &out[0], n);
  return out;
}

TempDir::TempDir() {
  wchar_t base[MAX_PATH + 1] = {};
  const DWORD n = GetTempPathW(MAX_PATH + 1, base);
  // On success n excludes the terminator; for a buffer too small it is the size needed, which is
  // above MAX_PATH.
  if (n == 0 || n > MAX_PATH) throw std::runtime_error("GetTempPathW failed");
  std::wstring root(base, n);
  if (root.back() == L'\\') root.pop_back();
  // Cyrillic and CJK in the name: every operation must pass the whole
  // UTF-16 path to the system.
  for (unsigned attempt = 0; attempt < 1000; ++attempt) {
    std::wstring candidate = root + L"\\zebwin-\u043f\u0430\u043f\u043a\u0430-\u6587\u4ef6-" +
                             std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(attempt);
    // Creation fails when the folder exists, so a leftover or another live TempDir is never
    // shared: the next attempt number is tried.
    if (CreateDirectoryW(candidate.c_str(), nullptr)) {
      wide_ = candidate;
      path_ = toUtf8(candidate);
      return;
    }
  }
  throw std::runtime_error("no temporary folder");
}

TempDir::~TempDir() {
  removeTree(wide_);
}

bool writeFile(const std::string& path, const std::string& bytes) {
  HANDLE file = CreateFileW(toWide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  // A short write counts as failure too.
  const bool ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                  written == bytes.size();
  CloseHandle(file);
  return ok;
}

std::string readFile(const std::string& path) {
  HANDLE file = CreateFileW(toWide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return "<missing>";
  std::string content;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) content.append(buffer, got);
  CloseHandle(file);
  return content;
}

DWORD attributesOf(const std::string& path) {
  return GetFileAttributesW(toWide(path).c_str());
}

std::string selfExe() {
  wchar_t path[32768];
  const DWORD n = GetModuleFileNameW(nullptr, path, 32768);
  return toUtf8(std::wstring(path, n));
}

Child::Child(const std::string& exe, const std::vector<std::string>& args) {
  SECURITY_ATTRIBUTES inherit = {sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE childIn = nullptr;
  HANDLE childOut = nullptr;
  if (!CreatePipe(&childIn, &toChild_, &inherit, 0)) return;
  if (!CreatePipe(&fromChild_, &childOut, &inherit, 0)) return;
  // The parent's ends stay in the parent.
  SetHandleInformation(toChild_, HANDLE_FLAG_INHERIT, 0);
  // Had the child inherited the write end of its own input pipe, closing the parent's handle would
  // never bring that input to its end.
  SetHandleInformation(fromChild_, HANDLE_FLAG_INHERIT, 0);

  std::string command = quoteArgument(exe) + " --child";
  for (const std::string& arg : args) command += " " + quoteArgument(arg);
  // CreateProcessW may write into the command line, so it needs a modifiable buffer.
  std::wstring wideCommand = toWide(command);
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = childIn;
  startup.hStdOutput = childOut;
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION info = {};
  if (CreateProcessW(toWide(exe).c_str(), &wideCommand[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                     &startup, &info)) {
    process_ = info.hProcess;
    CloseHandle(info.hThread);
  }
  // The parent must drop its copies of the child's ends: with childOut still open here, readLine
  // would block after the child had exited instead of seeing the end.
  CloseHandle(childIn);
  CloseHandle(childOut);
}

Child::~Child() {
  release();
  if (process_) {
    WaitForSingleObject(process_, 60000);
    CloseHandle(process_);
  }
  if (fromChild_) CloseHandle(fromChild_);
}

std::string Child::readLine() {
  for (;;) {
    // One read may bring several lines or part of one, so the surplus waits in pending_: after
    // "a\nb" this call returns "a" and keeps "b".
    const size_t end = pending_.find('\n');
    if (end != std::string::npos) {
      std::string line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return line;
    }
    char buffer[256];
    DWORD got = 0;
    if (!fromChild_ || !ReadFile(fromChild_, buffer, sizeof buffer, &got, nullptr) || got == 0) {
      // At the end an unfinished last line is returned once, then "" on each later call. A blank
      // line looks the same as the end.
      std::string rest;
      rest.swap(pending_);
      return rest;
    }
    pending_.append(buffer, got);
  }
}

void Child::release() {
  if (toChild_) {
    CloseHandle(toChild_);
    toChild_ = nullptr;
  }
}

int Child::wait() {
  release();
  if (!process_) return -1;
  // A child still running after 60 seconds gives -1, like a failed start.
  if (WaitForSingleObject(process_, 60000) != WAIT_OBJECT_0) return -1;
  DWORD code = 0;
  if (!GetExitCodeProcess(process_, &code)) return -1;
  return static_cast<int>(code);
}

void tellParent(const std::string& line) {
  std::printf("%s\n", line.c_str());
  // Output to a pipe is buffered in blocks; without the flush a child that then waits for release
  // would leave its parent stuck in readLine.
  std::fflush(stdout);
}

void awaitRelease() {
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  char buffer[64];
  DWORD got = 0;
  while (ReadFile(in, buffer, sizeof buffer, &got, nullptr) && got > 0) {
  }
}

}  // namespace zebwin
