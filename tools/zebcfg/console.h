// Standard output and standard error shared by the command thread and the
// SDK's threads (log lines and reports arrive on the maintenance thread):
// every write is one locked, whole piece, so lines never interleave.
#pragma once

#include <string_view>

namespace zebcfg {

// False when the stream refused the bytes (a closed pipe, a full disk).
bool writeOut(std::string_view text);
bool writeErr(std::string_view text);
// Flushes standard output; false when a write failed at any time.
bool flushOut();
// For a process that ends while another thread may be stuck: flushes standard
// output unless another thread is writing, and writes text to standard error,
// never waiting long for either.
void lastWords(std::string_view text);
// Whether standard error is a terminal (progress is drawn only then).
bool errIsTerminal();

}  // namespace zebcfg
