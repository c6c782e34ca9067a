// Runs the built zebcfg as a child process in a profile of its own (HOME,
// XDG_CONFIG_HOME, TMPDIR, XDG_RUNTIME_DIR inside a private folder), with
// standard output and standard error captured in files.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/file_bytes.h"

namespace zebcfgtest {

struct Result {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

// A private profile: a fresh folder under the test process's private root.
class Profile {
 public:
  static Profile fresh(const std::string& hint = "profile");
  // The test process's own profile (isolation.h), shared with an SDK that
  // the test loads itself.
  static Profile ofThisProcess();
  const std::string& root() const { return root_; }
#if defined(_WIN32)
  // The roaming folder follows %ZEBTEST_PROFILE% in the test prefix.
  std::string configHome() const {
    return root_ + "\\AppData\\Roaming";
  }
  std::string tempDir() const {
    return root_ + "\\tmp";
  }
  std::string settingsFile() const {
    return configHome() + "\\zebsdk\\settings.json";
  }
#else
  std::string configHome() const {
    return root_ + "/home/.config";
  }
  std::string tempDir() const {
    return root_ + "/tmp";
  }
  std::string settingsFile() const {
    return configHome() + "/zebsdk/settings.json";
  }
#endif
  // The folder of the SDK's default store in this profile.
  std::string priorityDbDir() const;
  std::vector<std::string> environment() const;

 private:
  std::string root_;
};

// A program and the SDK library it loads, copied into a folder that every
// user may enter, for a child that drops root for another user: the build
// tree may sit in a folder that user cannot reach (a home folder of mode
// 0700). One copy per program and process, removed at exit.
struct OtherUserExe {
  std::string path;        // empty when no reachable copy could be made
  std::string libraryDir;  // for the child's LD_LIBRARY_PATH
  std::string whyNot;      // what kept the copy from being made or reached
  static OtherUserExe of(const std::string& exe);
};

// A child started and not yet waited for.
class Running {
 public:
  // runAsUid other than 0: the child drops root for that user (and its
  // group) before it starts a copy of exe that user can reach
  // (OtherUserExe; throws when there is none). stderrFile: where standard error goes
  // instead of the captured file (a terminal, say); Result::err is then empty.
  Running(const Profile& profile, const std::vector<std::string>& args, const std::string& exe = ZEBCFG_EXE,
          const std::string& stdinFile = "/dev/null", unsigned runAsUid = 0,
          const std::string& stderrFile = "");
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;
  Running(Running&& other) noexcept;
  ~Running();
  Result wait();
  int pid() const { return pid_; }
#if defined(_WIN32)
  // Sends Ctrl-Break to the child (each child is a console process group of
  // its own); false when the system refused.
  bool sendCtrlBreak();
#endif
  // What the child has written to standard output and error so far.
  std::string outSoFar() const;
  std::string errSoFar() const;

 private:
  int pid_ = -1;
#if defined(_WIN32)
  void* process_ = nullptr;  // the process handle until waited for
#endif
  std::string outFile_;
  std::string errFile_;
};

Result run(const Profile& profile, const std::vector<std::string>& args, const std::string& exe = ZEBCFG_EXE,
           const std::string& stdinFile = "/dev/null");

using zebtest::readBytes;
using zebtest::writeBytes;

// base + the system's separator + relative, relative's "/" turned into the
// separator: a path as zebcfg prints it.
inline std::string inFolder(const std::string& base, std::string relative) {
#if defined(_WIN32)
  for (char& c : relative)
    if (c == '/') c = '\\';
  return base + "\\" + relative;
#else
  return base + "/" + relative;
#endif
}

inline bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}
// A copy of zebcfg named name, in a folder of its own.
std::string zebcfgCopyNamed(const std::string& name);
// The export document of the profile's store, parsed; fails the test when
// the export does not succeed.
nlohmann::json exportStore(const Profile& profile);
// The sub-databases of an export document without the SDK's own "maintable"
// (its open time stamp changes whenever a process opens the store).
nlohmann::json userSubDbs(const nlohmann::json& exportDoc);
// "exit N\nstdout:...\nstderr:..." for assertion messages.
std::string describe(const Result& r);

}  // namespace zebcfgtest
