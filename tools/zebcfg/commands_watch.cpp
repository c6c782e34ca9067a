// zebcfg watch: the client layer's Watcher over zebcfg's session, printing
// one JSON line per change:
//   {"subdb":"editor","key":"theme","value":"dark"}
//   {"subdb":"editor","key":"theme","value":null}      (removed or dropped)
// Names, keys and values are encoded as in export documents (a string, or
// {"hex": "..."} for bytes that are not UTF-8).
//
// Signals: SIGINT and SIGTERM write one byte into a pipe (the only thing a
// handler may safely do, on whichever thread the kernel picks, the SDK's
// included); the command thread waits on the pipe, then stops the watcher
// and returns, so the session gives the store back as after any command.
#include "commands_watch.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <zebsdk/client/watcher.h>
#include <CLI/CLI.hpp>
#include <atomic>
#include <chrono>
#include <optional>
#include <string>

#include "console.h"
#include "json_codec.h"

namespace zebcfg {
namespace {

namespace zc = zebsdk::client;

int g_wakeWrite = -1;  // the pipe's write end, for the signal handler

void onSignal(int) {
  const int saved = errno;
  const char byte = 's';
  [[maybe_unused]] ssize_t n = ::write(g_wakeWrite, &byte, 1);
  errno = saved;
}

// The pipe and the handlers, restored when the command ends.
class SignalPipe {
 public:
  bool open() {
    if (::pipe2(fds_, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    g_wakeWrite = fds_[1];
    struct sigaction action {};
    action.sa_handler = &onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    installed_ = ::sigaction(SIGINT, &action, &oldInt_) == 0 && ::sigaction(SIGTERM, &action, &oldTerm_) == 0;
    return installed_;
  }
  ~SignalPipe() {
    if (installed_) {
      ::sigaction(SIGINT, &oldInt_, nullptr);
      ::sigaction(SIGTERM, &oldTerm_, nullptr);
    }
    g_wakeWrite = -1;
    for (int fd : fds_)
      if (fd >= 0) ::close(fd);
  }
  // Wakes the waiting thread from inside the process.
  void wake() { onSignal(0); }
  // Waits for a byte; timeoutMs < 0 waits without end. True when one came.
  bool wait(int timeoutMs) {
    pollfd p{fds_[0], POLLIN, 0};
    const int n = ::poll(&p, 1, timeoutMs);
    return n > 0;
  }

 private:
  int fds_[2] = {-1, -1};
  bool installed_ = false;
  struct sigaction oldInt_ {};
  struct sigaction oldTerm_ {};
};

std::string eventLine(const std::string& subDb, const std::string& key,
                      const std::optional<std::string>& value) {
  return "{\"subdb\":" + encodeBytes(subDb).dump() + ",\"key\":" + encodeBytes(key).dump() +
         ",\"value\":" + (value ? encodeBytes(*value).dump() : std::string("null")) + "}\n";
}

}  // namespace

void addWatchCommand(CLI::App& app, Invocation* inv) {
  auto* watch = app.add_subcommand(
      "watch", "Print one JSON line per change of SUBDB (or of its KEYs), made by any process, until Ctrl-C");
  watch->footer(
      "Each line: {\"subdb\": NAME, \"key\": KEY, \"value\": VALUE or null when removed or dropped}.\n"
      "The store is polled; changes between two polls show as their final state. What is there when\n"
      "the watch starts is not printed; a line on standard error says when watching has begun.");
  watch->add_option("SUBDB", inv->subDb, "Sub-database name")
      ->required()
      ->check(CLI::Validator(
          [](std::string& name) {
            return name.empty() ? std::string("a sub-database name must not be empty") : std::string();
          },
          "", "sub-database name"));
  watch->add_option("KEY", inv->watchKeys, "Keys to watch (default: every key)");
  watch->add_option("--interval", inv->watchIntervalMs, "Milliseconds between polls (default 500)")
      ->type_name("MS")
      ->check(CLI::Range(1u, 3600000u));
}

int runWatch(Session& session, const Invocation& inv) {
  if (!session.handler() || !session.handler()->getDbName(0)) {
    Outcome nothing;
    complain(session.explain("watch: the store did not open", nothing));
    return kExitRefused;
  }
  SignalPipe pipe;
  if (!pipe.open()) {
    complain("watch: cannot set up signal handling");
    return kExitRefused;
  }
  std::atomic<bool> outputFailed{false};
  const zc::WatchTarget target = inv.watchKeys.empty() ? zc::WatchTarget::subDb(inv.subDb)
                                                       : zc::WatchTarget::keys(inv.subDb, inv.watchKeys);
  zc::Watcher watcher = zc::Watcher::start(
      zc::HandlerRef::acquire(zc::linkedExports()), target,
      [&](const std::string& subDb, const std::string& key, const std::optional<std::string>& value) {
        if (outputFailed.load(std::memory_order_relaxed)) return;
        if (!writeOut(eventLine(subDb, key, value)) || !flushOut()) {
          outputFailed.store(true, std::memory_order_relaxed);
          pipe.wake();
        }
      },
      std::chrono::milliseconds(inv.watchIntervalMs));
  if (!watcher) {
    complain("watch: cannot start watching");
    return kExitRefused;
  }
  // Tell when the baseline is taken: changes from then on are printed.
  bool woken = false;
  while (!woken && !watcher.waitForPolls(1, std::chrono::milliseconds(0))) woken = pipe.wait(20);
  if (!woken) {
    writeErr("zebcfg: watching " + quoteName(inv.subDb) + " every " + std::to_string(inv.watchIntervalMs) +
             " ms; Ctrl-C ends\n");
    while (!pipe.wait(-1)) {
    }
  }
  watcher.stop();
  if (outputFailed.load()) {
    complain("watch: standard output refused a line");
    return kExitRefused;
  }
  return kExitOk;
}

}  // namespace zebcfg
