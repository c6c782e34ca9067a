// The checking helper's system calls on Windows: the verdict goes down the
// pipe handle the library let it inherit (helper_process_win.cpp), names go
// through the UTF-16 calls, and a fault inside the engine is caught by a
// vectored handler that resumes the thread at a landing point which jumps
// back to the guard: the walk ends there, the helper goes on.
#include <windows.h>

#include <shellapi.h>

#include <csetjmp>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "system.h"
#include "util/wide_path.h"
#include "util/zebutil_win.h"

namespace zebcheck::sys {
namespace {

// __builtin_setjmp and __builtin_longjmp restore the frame alone: no
// unwinding through the engine's frames (which have no unwind data to give).
void* gJump[5];
volatile LONG gArmed = 0;

[[noreturn]] void landing() {
  __builtin_longjmp(gJump, 1);
}

LONG CALLBACK onException(EXCEPTION_POINTERS* info) {
  const DWORD code = info->ExceptionRecord->ExceptionCode;
  const bool fault = code == EXCEPTION_ACCESS_VIOLATION || code == EXCEPTION_IN_PAGE_ERROR ||
                     code == EXCEPTION_ILLEGAL_INSTRUCTION || code == EXCEPTION_INT_DIVIDE_BY_ZERO ||
                     code == EXCEPTION_DATATYPE_MISALIGNMENT || code == EXCEPTION_ARRAY_BOUNDS_EXCEEDED;
  if (!fault || InterlockedExchange(&gArmed, 0) == 0) return EXCEPTION_CONTINUE_SEARCH;
  // Resume below the faulting frame, aligned as right after a call.
  CONTEXT* context = info->ContextRecord;
  context->Rsp = ((context->Rsp - 512) & ~static_cast<DWORD64>(15)) - 8;
  context->Rip = reinterpret_cast<DWORD64>(&landing);
  return EXCEPTION_CONTINUE_EXECUTION;
}

// The engine's assertion calls abort(), which raises SIGABRT on this thread.
void onAbort(int) {
  if (InterlockedExchange(&gArmed, 0) != 0) landing();
  std::signal(SIGABRT, SIG_DFL);
  std::raise(SIGABRT);
}

std::wstring wide(const std::string& text) {
  zebutil::WidePath w(text.c_str());
  return w ? std::wstring(w.get()) : std::wstring();
}

}  // namespace

const char* verdictOption() {
  return "--verdict-handle";
}

bool writeVerdict(const char* channel, const std::string& text) {
  HANDLE pipe = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(std::strtoull(channel, nullptr, 10)));
  DWORD written = 0;
  const bool ok = WriteFile(pipe, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) != 0 &&
                  written == text.size();
  CloseHandle(pipe);
  return ok;
}

std::vector<std::string> utf8Arguments(int argc, char** argv) {
  int count = 0;
  wchar_t** args = CommandLineToArgvW(GetCommandLineW(), &count);
  if (args == nullptr) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) out.push_back(zebutil::Utf8Text(args[i]).str());
  LocalFree(args);
  return out;
}

ReadOnlyFile::ReadOnlyFile(const std::string& path) {
  const std::wstring name = wide(path);
  HANDLE h = name.empty() ? INVALID_HANDLE_VALUE
                          : CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    heldElsewhere_ = error == ERROR_SHARING_VIOLATION;
    error_ = "error " + std::to_string(error);
    return;
  }
  handle_ = reinterpret_cast<intptr_t>(h);
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileInformationByHandle(h, &info)) {
    regular_ = (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
    size_ = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  }
}

ReadOnlyFile::~ReadOnlyFile() {
  if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

bool ReadOnlyFile::readAt(unsigned char* into, size_t bytes, uint64_t offset) const {
  size_t done = 0;
  while (done < bytes) {
    OVERLAPPED at = {};
    const uint64_t where = offset + done;
    at.Offset = static_cast<DWORD>(where);
    at.OffsetHigh = static_cast<DWORD>(where >> 32);
    DWORD n = 0;
    if (!ReadFile(reinterpret_cast<HANDLE>(handle_), into + done, static_cast<DWORD>(bytes - done), &n,
                  &at) ||
        n == 0)
      return false;
    done += n;
  }
  return true;
}

bool copyFile(const std::string& from, const std::string& to, std::string* why) {
  const std::wstring a = wide(from), b = wide(to);
  if (!a.empty() && !b.empty() && CopyFileW(a.c_str(), b.c_str(), FALSE)) return true;
  *why = "cannot copy " + from + " to " + to + ": error " + std::to_string(GetLastError());
  return false;
}

void makeFolder(const std::string& folder) {
  const std::wstring name = wide(folder);
  if (!name.empty()) CreateDirectoryW(name.c_str(), nullptr);
}

char separator() {
  return '\\';
}

std::string enginePath(const std::string& path) {
  std::string narrow;
  return zebutil::engineNarrowPath(path.c_str(), &narrow) ? narrow : std::string();
}

bool engineSharesStores() {
  // ntdll exports this under Wine alone.
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll == nullptr || GetProcAddress(ntdll, "wine_get_version") == nullptr;
}

bool runGuarded(void (*body)(void*), void* context) {
  static PVOID const handler = AddVectoredExceptionHandler(1, &onException);
  (void)handler;
  std::signal(SIGABRT, &onAbort);
  if (__builtin_setjmp(gJump) == 0) {
    InterlockedExchange(&gArmed, 1);
    body(context);
    InterlockedExchange(&gArmed, 0);
    return true;
  }
  return false;
}

}  // namespace zebcheck::sys
