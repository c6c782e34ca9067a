// Child processes of a Windows test (support/child.h): this executable
// started again through CreateProcessW, its standard input and output
// anonymous pipes held by the parent as C runtime descriptors, its standard
// error inherited.
#include <io.h>
#include <windows.h>

// After <windows.h>, which it needs.
#include <shellapi.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "support/child.h"
#include "support/isolation.h"

namespace zebtest {
namespace {

std::map<std::string, ChildRoutine>& registry() {
  static std::map<std::string, ChildRoutine> r;
  return r;
}

// The process handles of running children by id: an id alone may be reused
// once its process is gone, the handle keeps it ours until waited for.
std::mutex gMutex;
std::map<int, HANDLE>& handles() {
  static std::map<int, HANDLE> h;
  return h;
}

HANDLE takeHandle(int pid) {
  std::lock_guard<std::mutex> lock(gMutex);
  auto it = handles().find(pid);
  if (it == handles().end()) return nullptr;
  HANDLE h = it->second;
  handles().erase(it);
  return h;
}

HANDLE peekHandle(int pid) {
  std::lock_guard<std::mutex> lock(gMutex);
  auto it = handles().find(pid);
  return it == handles().end() ? nullptr : it->second;
}

std::wstring wide(const std::string& text) {
  if (text.empty()) return std::wstring();
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

std::string utf8(const std::wstring& text) {
  if (text.empty()) return std::string();
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                    nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr,
                      nullptr);
  return out;
}

// One argument as the C runtime's command-line parser reads it back.
void appendQuoted(std::wstring& line, const std::wstring& arg) {
  if (!line.empty()) line += L' ';
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line += L'"';
  size_t slashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++slashes;
      continue;
    }
    if (c == L'"')
      line.append(slashes * 2 + 1, L'\\');
    else
      line.append(slashes, L'\\');
    slashes = 0;
    line += c;
  }
  line.append(slashes * 2, L'\\');
  line += L'"';
}

}  // namespace

bool registerChild(const char* name, ChildRoutine routine) {
  registry()[name] = routine;
  return true;
}

int runChildIfRequested(int argc, char** argv) {
  const char* name = std::getenv("ZEBTEST_CHILD");
  if (!name || !*name) return -1;
  std::string routine = name;
  SetEnvironmentVariableW(L"ZEBTEST_CHILD", nullptr);
  _putenv("ZEBTEST_CHILD=");
  auto it = registry().find(routine);
  if (it == registry().end()) {
    std::cerr << "no child routine " << routine << "\n";
    return 99;
  }
  // The C runtime's arguments are in the ANSI code page; the wide ones are
  // the real ones.
  int count = 0;
  LPWSTR* wideArgs = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> args;
  for (int i = 1; i < count; ++i) args.push_back(utf8(wideArgs[i]));
  LocalFree(wideArgs);
  (void)argc;
  (void)argv;
  return it->second(args);
}

std::string selfExe() {
  std::wstring path(32768, L'\0');
  const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  path.resize(n);
  return utf8(path);
}

std::string exeCopyNamed(const std::string& name) {
  static std::mutex m;
  std::lock_guard<std::mutex> lock(m);
  const std::string dir = privateRoot() + "\\bin-" + std::to_string(GetCurrentProcessId());
  std::filesystem::create_directories(std::filesystem::path(wide(dir)));
  // Windows programs carry their extension; the process name is the file
  // name without it.
  const std::string path = dir + "\\" + name + ".exe";
  if (!std::filesystem::exists(std::filesystem::path(wide(path)))) {
    std::filesystem::copy_file(std::filesystem::path(wide(selfExe())), std::filesystem::path(wide(path)));
    // The checking helper goes with the program, as it lies beside the DLL
    // (the program holds the library's code and looks beside itself).
    const std::filesystem::path helper =
        std::filesystem::path(wide(selfExe())).parent_path() / L"zebsdk" / L"zebsdk-check.exe";
    if (std::filesystem::exists(helper)) {
      const std::filesystem::path into = std::filesystem::path(wide(dir)) / L"zebsdk";
      std::filesystem::create_directories(into);
      std::filesystem::copy_file(helper, into / L"zebsdk-check.exe",
                                 std::filesystem::copy_options::overwrite_existing);
    }
  }
  return path;
}

ChildProcess ChildProcess::start(const std::string& routine, const std::vector<std::string>& args,
                                 const std::string& exe) {
  const std::string path = exe.empty() ? selfExe() : exe;
  std::wstring line;
  appendQuoted(line, wide(path));
  for (const std::string& a : args) appendQuoted(line, wide(a));

  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE childIn = nullptr, parentIn = nullptr, parentOut = nullptr, childOut = nullptr;
  if (!CreatePipe(&childIn, &parentIn, &inherit, 0) || !CreatePipe(&parentOut, &childOut, &inherit, 0)) {
    throw std::runtime_error("CreatePipe failed");
  }
  SetHandleInformation(parentIn, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(parentOut, HANDLE_FLAG_INHERIT, 0);

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = childIn;
  startup.hStdOutput = childOut;
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION info{};
  BOOL created = FALSE;
  {
    // The routine's name travels in the environment the child inherits;
    // one start at a time so no other child sees it.
    std::lock_guard<std::mutex> lock(gMutex);
    SetEnvironmentVariableW(L"ZEBTEST_CHILD", wide(routine).c_str());
    created = CreateProcessW(wide(path).c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                             &startup, &info);
    SetEnvironmentVariableW(L"ZEBTEST_CHILD", nullptr);
    if (created) handles()[static_cast<int>(info.dwProcessId)] = info.hProcess;
  }
  CloseHandle(childIn);
  CloseHandle(childOut);
  if (!created) {
    CloseHandle(parentIn);
    CloseHandle(parentOut);
    throw std::runtime_error("CreateProcessW failed for " + path);
  }
  CloseHandle(info.hThread);
  ChildProcess c;
  c.pid_ = static_cast<int>(info.dwProcessId);
  c.in_ = _open_osfhandle(reinterpret_cast<intptr_t>(parentIn), 0);
  c.out_ = _open_osfhandle(reinterpret_cast<intptr_t>(parentOut), 0);
  return c;
}

ChildProcess::ChildProcess(ChildProcess&& o) noexcept {
  *this = std::move(o);
}

ChildProcess& ChildProcess::operator=(ChildProcess&& o) noexcept {
  std::swap(pid_, o.pid_);
  std::swap(in_, o.in_);
  std::swap(out_, o.out_);
  std::swap(buffer_, o.buffer_);
  std::swap(timedOut_, o.timedOut_);
  return *this;
}

ChildProcess::~ChildProcess() {
  if (in_ >= 0) _close(in_);
  if (out_ >= 0) _close(out_);
  if (pid_ > 0) {
    if (HANDLE h = takeHandle(pid_)) {
      TerminateProcess(h, 128 + 9);
      WaitForSingleObject(h, INFINITE);
      CloseHandle(h);
    }
  }
}

std::string ChildProcess::readLine(std::chrono::milliseconds timeout) {
  timedOut_ = false;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  const HANDLE pipe = reinterpret_cast<HANDLE>(_get_osfhandle(out_));
  for (;;) {
    const auto nl = buffer_.find('\n');
    if (nl != std::string::npos) {
      std::string line = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      // The child's standard output is in text mode.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return line;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      timedOut_ = true;
      return "";
    }
    DWORD available = 0;
    if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) {
      // The child closed its end: what is left is its last line.
      std::string rest;
      rest.swap(buffer_);
      if (!rest.empty() && rest.back() == '\r') rest.pop_back();
      return rest;
    }
    if (available == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    char buf[4096];
    DWORD n = 0;
    if (!ReadFile(pipe, buf, available < sizeof buf ? available : static_cast<DWORD>(sizeof buf), &n,
                  nullptr) ||
        n == 0) {
      // As a failed read(2): the end of what the child says.
      std::string rest;
      rest.swap(buffer_);
      if (!rest.empty() && rest.back() == '\r') rest.pop_back();
      return rest;
    }
    buffer_.append(buf, n);
  }
}

void ChildProcess::writeLine(const std::string& line) {
  if (in_ < 0) return;
  const std::string l = line + "\n";
  DWORD written = 0;
  WriteFile(reinterpret_cast<HANDLE>(_get_osfhandle(in_)), l.data(), static_cast<DWORD>(l.size()), &written,
            nullptr);
}

void ChildProcess::closeStdin() {
  if (in_ >= 0) _close(in_);
  in_ = -1;
}

void ChildProcess::kill(int signal) {
  // Only the unconditional end exists here; a stop or continue signal has
  // no Windows counterpart, and a test that needs one does not run here.
  if (signal != 9 && signal != SIGTERM) throw std::runtime_error("no such signal on Windows");
  if (HANDLE h = peekHandle(pid_)) TerminateProcess(h, 128 + static_cast<UINT>(signal));
}

int ChildProcess::wait() {
  if (pid_ <= 0) return -1;
  HANDLE h = takeHandle(pid_);
  pid_ = -1;
  if (!h) return -1;
  WaitForSingleObject(h, INFINITE);
  DWORD code = 0;
  const bool ok = GetExitCodeProcess(h, &code) != 0;
  CloseHandle(h);
  return ok ? static_cast<int>(code) : -1;
}

void tellParent(const std::string& line) {
  std::cout << line << std::endl;
}

std::string hearParent() {
  std::string line;
  if (!std::getline(std::cin, line)) return "";
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace zebtest
