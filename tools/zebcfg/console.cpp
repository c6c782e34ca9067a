#include "console.h"

#include "platform.h"

#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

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

void lastWords(std::string_view text) {
  std::unique_lock<std::mutex> lock(consoleMutex(), std::try_to_lock);
  // A thread stuck in a write holds the lock: its stream is left alone.
  if (lock.owns_lock()) std::fflush(stdout);
  // Standard error itself may be a full pipe: the words go out from a thread
  // of their own, which the process does not wait for.
  const std::string words(text);
  std::thread([words] { sys::writeErrDirect(words); }).detach();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

bool errIsTerminal() {
  return sys::errIsTerminal();
}

}  // namespace zebcfg
