#include "console.h"

#include <unistd.h>

#include <cstdio>
#include <mutex>

namespace zebcfg {
namespace {

std::mutex& consoleMutex() {
  static std::mutex m;
  return m;
}

bool gOutFailed = false;  // guarded by consoleMutex()

}  // namespace

bool writeOut(std::string_view text) {
  std::lock_guard<std::mutex> lock(consoleMutex());
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) gOutFailed = true;
  return !gOutFailed;
}

bool writeErr(std::string_view text) {
  std::lock_guard<std::mutex> lock(consoleMutex());
  const bool ok = std::fwrite(text.data(), 1, text.size(), stderr) == text.size();
  std::fflush(stderr);
  return ok;
}

bool flushOut() {
  std::lock_guard<std::mutex> lock(consoleMutex());
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) gOutFailed = true;
  return !gOutFailed;
}

bool errIsTerminal() {
  return isatty(STDERR_FILENO) == 1;
}

}  // namespace zebcfg
