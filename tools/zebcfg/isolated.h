// Work on a data file that may be damaged runs in a child process: a page
// the engine trips over can then end only that child, and zebcfg still
// reports what happened. Call only while this process runs one thread.
#pragma once

#include <functional>
#include <string>

namespace zebcfg {

struct IsolatedResult {
  bool ran = false;    // the child started and ended by itself
  int exitStatus = 0;  // the child's exit status when it ran
  int signal = 0;      // the signal that ended the child, or 0
  std::string output;  // what the child handed back
  std::string error;   // why the child could not run
};

// Runs work in a child; its returned text comes back through a pipe. The
// child inherits standard output and standard error.
IsolatedResult runIsolated(const std::function<std::string(int* exitStatus)>& work);

}  // namespace zebcfg
