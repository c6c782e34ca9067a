#include <windows.h>

#include <string>

#include "util/helper_process.h"
#include "util/wide_path.h"

namespace zebutil {
namespace {

std::wstring widened(const std::string& text) {
  WidePath wide(text.c_str());
  return wide ? std::wstring(wide.get()) : std::wstring();
}

// One argument as the C runtime splits a command line.
std::wstring quoted(const std::wstring& arg) {
  std::wstring out = L"\"";
  size_t slashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++slashes;
      continue;
    }
    out.append(c == L'"' ? slashes * 2 + 1 : slashes, L'\\');
    slashes = 0;
    out.push_back(c);
  }
  out.append(slashes * 2, L'\\');
  return out + L"\"";
}

class Handle {
 public:
  explicit Handle(HANDLE h = nullptr) : h_(h) {}
  ~Handle() { reset(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  void reset(HANDLE h = nullptr) {
    if (h_ != nullptr && h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
    h_ = h;
  }
  HANDLE get() const { return h_; }
  HANDLE* out() { return &h_; }

 private:
  HANDLE h_;
};

}  // namespace

HelperRun runHelper(const std::string& program, const std::vector<std::string>& arguments,
                    int64_t timeoutMs) {
  HelperRun run;
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  Handle readEnd, writeEnd;
  if (!CreatePipe(readEnd.out(), writeEnd.out(), &inherit, 0) ||
      !SetHandleInformation(readEnd.get(), HANDLE_FLAG_INHERIT, 0)) {
    run.error = "no pipe";
    return run;
  }
  const std::wstring exe = widened(program);
  if (exe.empty()) {
    run.error = "a path that cannot be widened";
    return run;
  }
  std::wstring line =
      quoted(exe) + L" --verdict-handle " + std::to_wstring(reinterpret_cast<uintptr_t>(writeEnd.get()));
  for (const std::string& argument : arguments) {
    const std::wstring arg = widened(argument);
    if (arg.empty()) {
      run.error = "a path that cannot be widened";
      return run;
    }
    line += L" " + quoted(arg);
  }
  // Only the verdict pipe is handed down.
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::string storage(size, '\0');
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
  HANDLE handed[] = {writeEnd.get()};
  if (!InitializeProcThreadAttributeList(list, 1, 0, &size) ||
      !UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handed, sizeof handed, nullptr,
                                 nullptr)) {
    run.error = "the child process cannot be set up";
    return run;
  }
  STARTUPINFOEXW start{};
  start.StartupInfo.cb = sizeof start;
  start.lpAttributeList = list;
  PROCESS_INFORMATION child{};
  const BOOL created = CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, TRUE,
                                      CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr,
                                      &start.StartupInfo, &child);
  DeleteProcThreadAttributeList(list);
  if (!created) {
    run.error = "cannot start " + program + ": error " + std::to_string(GetLastError());
    return run;
  }
  run.started = true;
  Handle process(child.hProcess), thread(child.hThread);
  writeEnd.reset();
  const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(timeoutMs);
  char buffer[512];
  for (;;) {
    DWORD available = 0;
    if (!PeekNamedPipe(readEnd.get(), nullptr, 0, nullptr, &available, nullptr)) break;  // closed
    if (available > 0) {
      DWORD n = 0;
      if (!ReadFile(readEnd.get(), buffer, sizeof buffer, &n, nullptr) || n == 0) break;
      if (run.verdict.size() < 4096) run.verdict.append(buffer, n);
      continue;
    }
    if (GetTickCount64() >= deadline) {
      run.timedOut = true;
      TerminateProcess(process.get(), 1);
      break;
    }
    Sleep(2);
  }
  WaitForSingleObject(process.get(), 2000);
  return run;
}

std::string ownModuleFolder() {
  HMODULE self = nullptr;
  if (!GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          reinterpret_cast<LPCWSTR>(&ownModuleFolder), &self))
    return "";
  wchar_t name[MAX_PATH * 4];
  const DWORD n = GetModuleFileNameW(self, name, static_cast<DWORD>(sizeof name / sizeof name[0]));
  if (n == 0 || n >= sizeof name / sizeof name[0]) return "";
  std::wstring file(name, n);
  const size_t slash = file.find_last_of(L"\\/");
  if (slash == std::wstring::npos) return "";
  const std::wstring folder = file.substr(0, slash);
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, folder.c_str(), static_cast<int>(folder.size()), nullptr,
                                        0, nullptr, nullptr);
  std::string out(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, folder.c_str(), static_cast<int>(folder.size()), out.data(), bytes, nullptr,
                      nullptr);
  return out;
}

std::string fileStamp(const char* path) {
  WidePath wide(path);
  if (!wide) return "";
  HANDLE file =
      CreateFileW(wide.get(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return "";
  BY_HANDLE_FILE_INFORMATION info;
  FILE_BASIC_INFO basic;
  const bool ok = GetFileInformationByHandle(file, &info) != 0 &&
                  GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic) != 0;
  CloseHandle(file);
  if (!ok) return "";
  const unsigned long long size =
      (static_cast<unsigned long long>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  return std::to_string(info.dwVolumeSerialNumber) + ":" + std::to_string(info.nFileIndexHigh) + ":" +
         std::to_string(info.nFileIndexLow) + " " + std::to_string(size) + " " +
         std::to_string(basic.LastWriteTime.QuadPart) + " " + std::to_string(basic.ChangeTime.QuadPart);
}

}  // namespace zebutil
