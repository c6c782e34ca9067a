// Cross-process tests re-run their own test binary as a child that runs a
// registered routine instead of the tests:
//
//   ZEBTEST_CHILD(holdWriter) { ... talk over stdin/stdout ...; return 0; }
//   auto child = zebtest::ChildProcess::start("holdWriter", {"arg"});
//   EXPECT_EQ(child.readLine(), "ready");
//
// Children inherit the private profile. A child may run under another
// executable name (suite program names decide process kinds):
// ChildProcess::start(routine, args, exeCopyNamed("tessaro")).
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace zebtest {

using ChildRoutine = int (*)(const std::vector<std::string>& args);

// Registers a routine under a name (use the macro below).
bool registerChild(const char* name, ChildRoutine routine);
// Called by test_main: runs the routine named by ZEBTEST_CHILD, returning its
// exit code, or -1 when this process is not a child.
int runChildIfRequested(int argc, char** argv);

// A copy of this test executable named name (in the private root), for
// children that must run as a given program. Created once per name.
std::string exeCopyNamed(const std::string& name);
// The path of this test executable.
std::string selfExe();

class ChildProcess {
 public:
  // Starts exe (default: this binary) running routine with args; its stdin
  // and stdout are pipes to this process, stderr is inherited.
  static ChildProcess start(const std::string& routine, const std::vector<std::string>& args = {},
                            const std::string& exe = "");
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // Kills (SIGKILL) and reaps a child still running.
  ~ChildProcess();

  int pid() const { return pid_; }
  // One line from the child's stdout without the newline; "" on EOF or
  // timeout (timedOut() tells which).
  std::string readLine(std::chrono::milliseconds timeout = std::chrono::seconds(30));
  bool timedOut() const { return timedOut_; }
  void writeLine(const std::string& line);
  void closeStdin();
  void kill(int signal);
  // Waits for the exit; returns the exit code, or 128 + signal.
  int wait();

 private:
  ChildProcess() = default;
  int pid_ = -1;
  int in_ = -1;   // our end of the child's stdin
  int out_ = -1;  // our end of the child's stdout
  std::string buffer_;
  bool timedOut_ = false;
};

// In a child routine: write a line to the parent (flushed).
void tellParent(const std::string& line);
// In a child routine: read a line from the parent ("" on EOF).
std::string hearParent();

}  // namespace zebtest

#define ZEBTEST_CHILD(name)                                                                        \
  static int zebtestChild_##name(const std::vector<std::string>& args);                            \
  static const bool zebtestChildReg_##name = ::zebtest::registerChild(#name, zebtestChild_##name); \
  static int zebtestChild_##name([[maybe_unused]] const std::vector<std::string>& args)
