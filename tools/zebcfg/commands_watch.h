// zebcfg watch SUBDB [KEY...]: one JSON line per change until interrupted.
#pragma once

#include "commands.h"

namespace CLI {
class App;
}

namespace zebcfg {

// Adds the watch command and its options to the command line.
void addWatchCommand(CLI::App& app, Invocation* inv);

// Polls until SIGINT or SIGTERM (exit 0), or until standard output refuses
// a line (exit 1).
int runWatch(Session& session, const Invocation& inv);

}  // namespace zebcfg
