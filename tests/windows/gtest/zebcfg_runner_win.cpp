// zebcfg_runner.h on Windows: zebcfg.exe started through CreateProcessW in a
// profile of its own (ZEBTEST_PROFILE, which the Wine prefix's roaming folder
// follows, and TMP/TEMP), its standard streams in files. Built with
// ZEBCFG_WIDE_PROFILES, every profile folder is named with Cyrillic and CJK
// letters, so each case runs zebcfg on a UTF-16 path.
#include <windows.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include <gtest/gtest.h>

#include "support/isolation.h"
#include "zebcfg_runner.h"

namespace zebcfgtest {
namespace {

// Numbers the output files, so several runs in one profile do not overwrite each other's:
// child-0.out, child-1.out.
std::atomic<int> gCounter{0};

std::wstring wide(const std::string& text) {
  // The conversion call fails on a length of zero, so empty text is answered first. Passing the
  // length also keeps a terminating null out of the count.
  if (text.empty()) return std::wstring();
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

// One argument as the C runtime's command-line parser (and
// CommandLineToArgvW) reads it back.
void appendQuoted(std::wstring& line, const std::wstring& arg) {
  if (!line.empty()) line += L' ';
  // An empty argument needs its quotes, or it would vanish from the line and shift those after it.
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line += L'"';
  // Backslashes are held back until the next character is known, as they are special only before a
  // quote. For a\"b one is pending at the quote, so 1 * 2 + 1 = 3 are written before it; in a\b c
  // the single one stays single.
  size_t slashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++slashes;
      continue;
    }
    line.append(c == L'"' ? slashes * 2 + 1 : slashes, L'\\');
    slashes = 0;
    line += c;
  }
  line.append(slashes * 2, L'\\');
  line += L'"';
}

std::string programFolder() {
  wchar_t name[MAX_PATH * 4];
  const DWORD n = GetModuleFileNameW(nullptr, name, static_cast<DWORD>(sizeof name / sizeof name[0]));
  return std::filesystem::path(std::wstring(name, n)).parent_path().u8string();
}

// A program named without a folder lies beside this test program (where
// scripts/windows puts zebcfg.exe, zebsdk.dll and the checking helper).
std::string resolved(const std::string& exe) {
  // Either separator counts as a folder, so .\x.exe and bin/x.exe are left as given.
  if (exe.find_first_of("\\/") != std::string::npos) return exe;
  return programFolder() + "\\" + exe;
}

HANDLE inheritable(const std::string& path, bool write) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  const std::wstring name = path == "/dev/null" ? std::wstring(L"NUL") : wide(path);
  // Writing creates or empties the file, reading needs it to exist. Shared access lets outSoFar()
  // and errSoFar() read while the child still holds its handle. A failure comes back as
  // INVALID_HANDLE_VALUE, which the Running constructor checks.
  return CreateFileW(name.c_str(), write ? GENERIC_WRITE : GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                     &inherit, write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// This process's environment with the profile's variables replaced.
std::wstring environmentBlock(const Profile& profile) {
  const std::vector<std::pair<std::wstring, std::wstring>> own = {
      {L"ZEBTEST_PROFILE", wide(profile.root())},
      {L"TMP", wide(profile.tempDir())},
      {L"TEMP", wide(profile.tempDir())},
  };
  std::wstring block;
  wchar_t* env = GetEnvironmentStringsW();
  // The block is a run of null-terminated strings ended by an empty one, hence the step of length
  // plus one.
  for (const wchar_t* e = env; *e; e += std::wcslen(e) + 1) {
    const std::wstring entry(e);
    bool replaced = false;
    // Variable names ignore case on Windows. The "=" is part of the comparison, so TMP replaces
    // tmp=... but leaves TMPDIR=... in place.
    for (const auto& [name, value] : own)
      if (_wcsnicmp(entry.c_str(), (name + L"=").c_str(), name.size() + 1) == 0) replaced = true;
    if (!replaced) block += entry + L'\0';
  }
  FreeEnvironmentStringsW(env);
  for (const auto& [name, value] : own) block += name + L"=" + value + L'\0';
  // The extra null is the empty string that ends the block.
  return block + L'\0';
}

}  // namespace

OtherUserExe OtherUserExe::of(const std::string&) {
  OtherUserExe copy;
  copy.whyNot = "Windows: no other user to run as here";
  return copy;
}

Profile Profile::fresh(const std::string& hint) {
  Profile p;
#if defined(ZEBCFG_WIDE_PROFILES)
  // The named folder lies inside a fresh temporary one, so the same name can serve every profile
  // without a clash.
  p.root_ = zebtest::makeTempDir(hint) +
            "\\\xD0\x9F\xD1\x80\xD0\xBE\xD1\x84\xD0\xB8\xD0\xBB\xD1\x8C \xE7\x94\xA8\xE6\x88\xB7";
#else
  p.root_ = zebtest::makeTempDir(hint);
#endif
  // Missing parents are created too, which is what makes root_ itself when it is the wide-named
  // folder.
  for (const char* sub : {"\\AppData\\Roaming", "\\tmp"})
    std::filesystem::create_directories(std::filesystem::u8path(p.root_ + sub));
  return p;
}

Profile Profile::ofThisProcess() {
  Profile p;
  // Without a buffer the call returns the length with its terminating null, or 0 if the variable
  // is unset. C:\p gives 5, and pop_back() leaves the 4 characters; an unset variable leaves root_
  // empty.
  const DWORD n = GetEnvironmentVariableW(L"ZEBTEST_PROFILE", nullptr, 0);
  std::wstring value(n, L'\0');
  GetEnvironmentVariableW(L"ZEBTEST_PROFILE", value.data(), n);
  if (!value.empty()) value.pop_back();
  p.root_ = std::filesystem::path(value).u8string();
  return p;
}

std::string Profile::priorityDbDir() const {
  return configHome() + "\\halvorn\\tessaro\\addons\\data\\win-i386\\zebhub\\zebsdkdb\\zebsdkpriortydb";
}

// The same three variables as in environmentBlock(), as UTF-8 text; a change to one list belongs
// in the other.
std::vector<std::string> Profile::environment() const {
  return {"ZEBTEST_PROFILE=" + root_, "TMP=" + tempDir(), "TEMP=" + tempDir()};
}

Running::Running(const Profile& profile, const std::vector<std::string>& args, const std::string& exe,
                 const std::string& stdinFile, unsigned runAsUid, const std::string& stderrFile) {
  if (runAsUid != 0) throw std::runtime_error("Windows: no other user to run as here");
  const std::string base = profile.root() + "\\child-" + std::to_string(gCounter.fetch_add(1));
  outFile_ = base + ".out";
  errFile_ = base + ".err";
  const std::string program = resolved(exe);
  std::wstring line;
  // The program's name goes first, since the child reads the first item of its command line as
  // argv[0].
  appendQuoted(line, wide(program));
  for (const std::string& a : args) appendQuoted(line, wide(a));
  std::wstring env = environmentBlock(profile);
  HANDLE in = inheritable(stdinFile, false);
  HANDLE out = inheritable(outFile_, true);
  HANDLE err = inheritable(stderrFile.empty() ? errFile_ : stderrFile, true);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in;
  startup.hStdOutput = out;
  startup.hStdError = err;
  PROCESS_INFORMATION info{};
  // No process is started unless all three streams opened. The environment block is UTF-16 and
  // needs CREATE_UNICODE_ENVIRONMENT; the new process group gives sendCtrlBreak() a group to
  // address by process id. CreateProcessW may write into the command line, so it gets the string's
  // own buffer.
  const BOOL created = in != INVALID_HANDLE_VALUE && out != INVALID_HANDLE_VALUE &&
                       err != INVALID_HANDLE_VALUE &&
                       CreateProcessW(wide(program).c_str(), line.data(), nullptr, nullptr, TRUE,
                                      CREATE_UNICODE_ENVIRONMENT | CREATE_NEW_PROCESS_GROUP, env.data(),
                                      nullptr, &startup, &info);
  // Taken before the CloseHandle calls, which may change the last error.
  const DWORD error = GetLastError();
  // The child has its own inherited copies, so the parent's are closed whether or not the start
  // worked. This has to come before the throw, because no destructor runs for an object whose
  // constructor throws.
  for (HANDLE h : {in, out, err})
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  if (!created) throw std::runtime_error("CreateProcessW " + program + ": error " + std::to_string(error));
  CloseHandle(info.hThread);
  process_ = info.hProcess;
  pid_ = static_cast<int>(info.dwProcessId);
}

Running::Running(Running&& other) noexcept
    : pid_(other.pid_),
      process_(other.process_),
      outFile_(std::move(other.outFile_)),
      errFile_(std::move(other.errFile_)) {
  // The moved-from object must give up the process, or its destructor would terminate the child
  // and close a handle the new object owns.
  other.pid_ = -1;
  other.process_ = nullptr;
}

Running::~Running() {
  if (process_ != nullptr) {
    // Reached only when wait() has not taken the process. Termination is asynchronous, so the wait
    // makes sure the child is gone before its profile may be removed. The status 137 is 128 + 9,
    // as a shell reports SIGKILL.
    TerminateProcess(static_cast<HANDLE>(process_), 137);
    WaitForSingleObject(static_cast<HANDLE>(process_), INFINITE);
    CloseHandle(static_cast<HANDLE>(process_));
  }
}

bool Running::sendCtrlBreak() {
  // The process id is also the group id, as the child was started in a new group. Call it before
  // wait(), which sets pid_ to -1.
  return GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, static_cast<DWORD>(pid_)) != 0;
}

// Good for one call: it closes the handle and clears process_, which leaves the destructor nothing
// to do. The output files are read only after the exit, when the child has finished writing.
Result Running::wait() {
  Result r;
  HANDLE h = static_cast<HANDLE>(process_);
  WaitForSingleObject(h, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(h, &code);
  CloseHandle(h);
  process_ = nullptr;
  pid_ = -1;
  // Codes above the int range turn negative: 0xC0000005, an access violation, becomes -1073741819.
  r.status = static_cast<int>(code);
  r.out = readBytes(outFile_);
  r.err = readBytes(errFile_);
  return r;
}

std::string Running::outSoFar() const {
  // While the child runs, the text may stop in the middle of a line.
  return readBytes(outFile_);
}

std::string Running::errSoFar() const {
  return readBytes(errFile_);
}

Result run(const Profile& profile, const std::vector<std::string>& args, const std::string& exe,
           const std::string& stdinFile) {
  return Running(profile, args, exe, stdinFile).wait();
}

std::string zebcfgCopyNamed(const std::string& name) {
  // A Windows program carries its extension; the SDK names the process by
  // the file name without it. The DLL and the checking helper go beside the
  // copy, where the loader and the library look for them.
  const std::filesystem::path dir = std::filesystem::u8path(zebtest::makeTempDir("bin"));
  const std::filesystem::path from = std::filesystem::u8path(programFolder());
  std::filesystem::copy_file(std::filesystem::u8path(resolved(ZEBCFG_EXE)),
                             dir / std::filesystem::u8path(name + ".exe"));
  // A missing DLL throws here, while a missing helper is passed over below. The folder is new for
  // each call, so no copy meets an existing file.
  std::filesystem::copy_file(from / L"zebsdk.dll", dir / L"zebsdk.dll");
  if (std::filesystem::exists(from / L"zebsdk" / L"zebsdk-check.exe")) {
    std::filesystem::create_directories(dir / L"zebsdk");
    std::filesystem::copy_file(from / L"zebsdk" / L"zebsdk-check.exe", dir / L"zebsdk" / L"zebsdk-check.exe");
  }
  return (dir / std::filesystem::u8path(name + ".exe")).u8string();
}

nlohmann::json exportStore(const Profile& profile) {
  const Result r = run(profile, {"export"});
  EXPECT_EQ(r.status, 0) << describe(r);
  // Output that is not JSON gives a discarded value instead of an exception; userSubDbs() answers
  // that with null, as it is not an object.
  return nlohmann::json::parse(r.out, nullptr, /*allow_exceptions=*/false);
}

nlohmann::json userSubDbs(const nlohmann::json& exportDoc) {
  if (!exportDoc.is_object() || !exportDoc.contains("subdbs")) return nlohmann::json();
  // A copy, so the caller's document keeps its maintable entry.
  nlohmann::json subDbs = exportDoc["subdbs"];
  subDbs.erase("maintable");
  return subDbs;
}

std::string describe(const Result& r) {
  // Each stream is cut to its first 2000 bytes to keep failure messages short.
  return "exit " + std::to_string(r.status) + "\nstdout: " + r.out.substr(0, 2000) +
         "\nstderr: " + r.err.substr(0, 2000);
}

}  // namespace zebcfgtest
