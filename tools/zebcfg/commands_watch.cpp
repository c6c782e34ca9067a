// zebcfg watch: polls zebcfg's session on a thread of its own, printing one
// JSON line per change, reading at once when a commit signals the store
// (zebsdk/client/change_wait.h) and polling every --interval where it cannot:
//   {"subdb":"editor","key":"theme","value":"dark"}
//   {"subdb":"editor","key":"theme","value":null}      (removed or dropped)
// Names, keys and values are encoded as in export documents (a string, or
// {"hex": "..."} for bytes that are not UTF-8).
//
// Signals: SIGINT and SIGTERM write one byte into a pipe (the only thing a
// handler may safely do, on whichever thread the kernel picks, the SDK's
// included); the command thread waits on the pipe, then stops the poll
// thread and returns, so the session gives the store back as after any
// command; a poll that does not come back in time is left behind.
#include "commands_watch.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <zebsdk/client/change_wait.h>
#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include "console.h"
#include "file_calls.h"
#include "file_util.h"
#include "json_codec.h"
#include "storage/engine_files.h"
#include "store_access.h"

namespace zebcfg {
namespace {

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
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    read_.reset(fds[0]);
    write_.reset(fds[1]);
    g_wakeWrite = write_.get();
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
    g_wakeWrite = -1;  // before the pipe closes
  }
  // Wakes the waiting thread from inside the process.
  void wake() { onSignal(0); }
  // Waits for a byte; timeoutMs < 0 waits without end. True when one came.
  bool wait(int timeoutMs) {
    pollfd p{read_.get(), POLLIN, 0};
    const int n = ::poll(&p, 1, timeoutMs);
    return n > 0;
  }

 private:
  Fd read_, write_;
  bool installed_ = false;
  struct sigaction oldInt_ {};
  struct sigaction oldTerm_ {};
};

std::string eventLine(const std::string& subDb, const std::string& key,
                      const std::optional<std::string>& value) {
  return "{\"subdb\":" + encodeBytes(subDb).dump() + ",\"key\":" + encodeBytes(key).dump() +
         ",\"value\":" + (value ? encodeBytes(*value).dump() : std::string("null")) + "}\n";
}

using Snapshot = std::map<std::string, std::string>;

// One poll: the watched pairs as they are now.
bool takeSnapshot(Session& session, const Invocation& inv, Snapshot* snapshot, std::string* error) {
  snapshot->clear();
  // The names first: reading a sub-database that is not there (dropped by
  // another process) is an error the SDK logs, not an empty one.
  std::vector<std::string> names;
  Outcome failure;
  if (!listSubDbNames(session, &names, &failure)) {
    *error = session.explain("the store refused to list its sub-databases", failure);
    return false;
  }
  if (std::find(names.begin(), names.end(), inv.subDb) == names.end()) return true;
  std::vector<std::string> keys = inv.watchKeys;
  bool exists = true;
  if (keys.empty() && !listKeys(session, inv.subDb, &keys, &exists, &failure)) {
    *error = session.explain("the store refused to list " + quoteName(inv.subDb), failure);
    return false;
  }
  Pairs pairs;
  if (exists && !keys.empty() && !readValues(session, inv.subDb, keys, &pairs, nullptr, &failure) &&
      !failure.notFound()) {
    *error = session.explain("the store refused to read " + quoteName(inv.subDb), failure);
    return false;
  }
  for (auto& [k, v] : pairs) snapshot->emplace(std::move(k), std::move(v));
  return true;
}

// What the poll thread and the command thread share.
struct WatchState {
  explicit WatchState(const std::string& folder) : wait(folder) {}
  zebsdk::client::ChangeWait wait;
  std::atomic<bool> stop{false};
  std::atomic<bool> done{false};
  std::atomic<int> status{kExitOk};
};

// The store's data file: one removed or replaced under the watch would
// leave it reading a file nobody writes any more.
std::string dataFileOf(Session& session) {
  const char* dbName = session.handler()->getDbName(0);
  return std::string(dbName ? dbName : "") + "/" + zebsdk::kEngineDataFile;
}

void announce(const Invocation& inv, const WatchState& state) {
  if (state.wait.pushed()) {
    writeErr("zebcfg: watching " + quoteName(inv.subDb) + " as commits are signalled; Ctrl-C ends\n");
    return;
  }
  writeErr("zebcfg: watching " + quoteName(inv.subDb) + " every " + std::to_string(inv.watchIntervalMs) +
           " ms; Ctrl-C ends\n");
  complain("watch: change notification unavailable at " + state.wait.path() + "; polling instead");
}

// How long each wait lasts: the interval, or with commits signalled the
// safety poll, for writers that never signal.
std::chrono::milliseconds pauseOf(const Invocation& inv, const WatchState& state) {
  const std::chrono::milliseconds interval(inv.watchIntervalMs);
  return state.wait.pushed() ? std::max(interval, zebsdk::client::kSafetyPollInterval) : interval;
}

// Failing polls as a person should hear of them: a drop racing one poll
// fails that poll alone; a failure that lasts is a change of state, told
// once, and so is the first success after it.
class PollFailures {
 public:
  explicit PollFailures(unsigned intervalMs) : intervalMs_(intervalMs) {}
  void failed(const std::string& error) {
    if (error == last_ && error != failing_) {
      complain("watch: polls fail: " + error + "; retrying every " + std::to_string(intervalMs_) + " ms");
      failing_ = error;
    }
    last_ = error;
  }
  void succeeded() {
    last_.clear();
    if (!failing_.empty()) complain("watch: polls succeed again");
    failing_.clear();
  }

 private:
  const unsigned intervalMs_;
  std::string failing_;  // the reason polls fail now, empty while they succeed
  std::string last_;     // the last poll's failure
};

// One line per key changed, added or gone between two snapshots.
std::string changeLines(const std::string& subDb, const Snapshot& before, const Snapshot& now) {
  std::string lines;
  for (const auto& [key, value] : now) {
    auto it = before.find(key);
    if (it == before.end() || it->second != value) lines += eventLine(subDb, key, value);
  }
  for (const auto& [key, value] : before) {
    if (!now.count(key)) lines += eventLine(subDb, key, std::nullopt);
  }
  return lines;
}

void pollLoop(Session& session, const Invocation& inv, SignalPipe& pipe, WatchState& state) {
  auto finish = [&](int status) {
    state.status.store(status);
    state.done.store(true);
    pipe.wake();
  };
  const std::string dataFile = dataFileOf(session);
  const FileIdentity startId = fileIdentity(dataFile);
  Snapshot current;
  std::string error;
  if (!takeSnapshot(session, inv, &current, &error)) {
    complain("watch: " + error);
    return finish(kExitRefused);
  }
  announce(inv, state);
  const std::chrono::milliseconds pause = pauseOf(inv, state);
  PollFailures failures(inv.watchIntervalMs);
  while (!state.stop.load()) {
    state.wait.wait(pause);
    if (state.stop.load()) break;
    if (fileIdentity(dataFile) != startId) {
      complain("watch: the store's data file " + dataFile +
               " was removed or replaced; this watch would see no further changes (start it again)");
      return finish(kExitRefused);
    }
    Snapshot now;
    if (!takeSnapshot(session, inv, &now, &error)) {
      failures.failed(error);
      continue;
    }
    failures.succeeded();
    const std::string lines = changeLines(inv.subDb, current, now);
    current.swap(now);
    if (!lines.empty() && (!writeOut(lines) || !flushOut())) {
      complain("watch: standard output refused a line");
      return finish(kExitOutput);
    }
  }
  finish(state.status.load());
}

}  // namespace

void addWatchCommand(CLI::App& app, Invocation* inv) {
  auto* watch = app.add_subcommand(
      "watch", "Print one JSON line per change of SUBDB (or of its KEYs), made by any process, until Ctrl-C");
  watch->footer(
      "Each line: {\"subdb\": NAME, \"key\": KEY, \"value\": VALUE or null when removed or dropped}.\n"
      "The watch reads when a commit signals the store (every MS where it cannot); commits close together\n"
      "show as their final state. What is there when\n"
      "the watch starts is not printed; a line on standard error says when watching has begun. A poll\n"
      "that fails is reported on standard error (once, and again when polls succeed); SIGINT and\n"
      "SIGTERM end the watch within a second, exit 0.");
  watch->add_option("SUBDB", inv->subDb, "Sub-database name")
      ->required()
      ->check(CLI::Validator(
          [](std::string& name) {
            return name.empty() ? std::string("a sub-database name must not be empty") : std::string();
          },
          "", "sub-database name"));
  watch->add_option("KEY", inv->watchKeys, "Keys to watch (default: every key)");
  watch
      ->add_option("--interval", inv->watchIntervalMs,
                   "Milliseconds between polls where commits are not signalled (default 500)")
      ->type_name("MS")
      ->check(CLI::Range(1u, 3600000u));
}

int runWatch(Session& session, const Invocation& inv) {
  SignalPipe pipe;
  if (!pipe.open()) {
    complain("watch: cannot set up signal handling");
    return kExitRefused;
  }
  const char* dbName = session.handler()->getDbName(0);
  WatchState state(dbName ? dbName : "");
  std::thread poller([&] { pollLoop(session, inv, pipe, state); });
  while (!pipe.wait(-1)) {
  }
  state.stop.store(true);
  state.wait.wake();
  // A poll stuck inside the SDK (a damaged page, a lock another process
  // holds) must not keep zebcfg from ending.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(800);
  while (!state.done.load() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (!state.done.load()) {
    // The stuck thread may hold standard error (a full pipe): nothing here
    // waits for it.
    lastWords(
        "zebcfg: watch: a poll is stuck inside the SDK; ending without waiting for it (the store is not "
        "released)\n");
    std::_Exit(state.status.load());
  }
  poller.join();
  return state.status.load();
}

}  // namespace zebcfg
