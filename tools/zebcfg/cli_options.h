// The command line: global options, the commands and their arguments.
#pragma once

#include "commands.h"

namespace zebcfg {

// Fills inv. Returns -1 to go on, or the exit status when the command line
// ended the run (0 after --help, kExitUsage after a usage error).
int parseCommandLine(int argc, char** argv, Invocation* inv);

}  // namespace zebcfg
