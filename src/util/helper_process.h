// The library's checking helper, run as a child process, and what a
// verdict recorded beside a store is keyed on. A page of a damaged file can
// end the process that reads it (SIGBUS, the engine's assertion): reading a
// file nobody has checked is left to a child, which hands its verdict back
// over a pipe. The exit status alone is never trusted (a host may ignore
// SIGCHLD or reap every child itself): no verdict line, a crash or a hang
// past the bound all count as "not known whole".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zebutil {

struct HelperRun {
  bool started = false;   // the child was created
  bool timedOut = false;  // it was killed at the bound
  std::string verdict;    // what it wrote on its verdict descriptor
  std::string error;      // why it could not be started
};

// Runs program with the arguments "--verdict-fd N argument" (Windows:
// "--verdict-handle N argument"), every signal at its default and none
// blocked in the child, standard streams on the null device, and reads its
// verdict until it closes it or timeoutMs passes (the child is killed then).
// Several arguments may follow the descriptor.
HelperRun runHelper(const std::string& program, const std::vector<std::string>& arguments, int64_t timeoutMs);
inline HelperRun runHelper(const std::string& program, const std::string& argument, int64_t timeoutMs) {
  return runHelper(program, std::vector<std::string>{argument}, timeoutMs);
}

// The folder of the loaded file that holds this code: the shared library,
// or the program it is linked into. "" when it cannot be told.
std::string ownModuleFolder();

// "<identity> <size> <modified ns> <changed ns>" of the file at path, every
// part the file system changes when the file is written, replaced or
// changed in place; "" when it cannot be read.
std::string fileStamp(const char* path);

}  // namespace zebutil
