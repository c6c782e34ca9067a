// zebcfg watch: polls zebcfg's session on a thread of its own, printing one
// JSON line per change, reading at once when a commit signals the store
// (zebsdk/client/change_wait.h) and polling every --interval where it cannot:
//   {"subdb":"editor","key":"theme","value":"dark"}
//   {"subdb":"editor","key":"theme","value":null}      (removed or dropped)
// Names, keys and values are encoded as in export documents (a string, or
// {"hex": "..."} for bytes that are not UTF-8).
//
// Signals (SIGINT and SIGTERM; Ctrl-C and Ctrl-Break on Windows) mark a stop
// (stop_signal.h); the command thread waits for it, then stops the poll
// thread and returns, so the session gives the store back as after any
// command; a poll that does not come back in time is left behind.
#include "commands_watch.h"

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
#include "file_util.h"
#include "json_codec.h"
#include "platform.h"
#include "stop_signal.h"
#include "store_access.h"

namespace zebcfg {
namespace {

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

// The data file's identity: a store removed or replaced under the watch
// would leave it reading a file nobody writes any more.
std::string fileId(const std::string& path) {
  return sys::fileIdentity(path);
}

// What the poll thread and the command thread share.
struct WatchState {
  explicit WatchState(const std::string& folder) : wait(folder) {}
  zebsdk::client::ChangeWait wait;
  std::atomic<bool> stop{false};
  std::atomic<bool> done{false};
  std::atomic<int> status{kExitOk};
};

void pollLoop(Session& session, const Invocation& inv, StopSignal& pipe, WatchState& state) {
  auto finish = [&](int status) {
    state.status.store(status);
    state.done.store(true);
    pipe.wake();
  };
  const char* dbName = session.handler()->getDbName(0);
  const std::string dataFile = std::string(dbName ? dbName : "") + "/mdbx.dat";
  const std::string startId = fileId(dataFile);
  Snapshot current;
  std::string error;
  if (!takeSnapshot(session, inv, &current, &error)) {
    complain("watch: " + error);
    return finish(kExitRefused);
  }
  if (state.wait.pushed()) {
    writeErr("zebcfg: watching " + quoteName(inv.subDb) + " as commits are signalled; Ctrl-C ends\n");
  } else {
    writeErr("zebcfg: watching " + quoteName(inv.subDb) + " every " + std::to_string(inv.watchIntervalMs) +
             " ms; Ctrl-C ends\n");
    complain("watch: change notification unavailable at " + state.wait.path() + "; polling instead");
  }
  const std::chrono::milliseconds interval(inv.watchIntervalMs);
  // Pushed: the safety poll, for writers that never signal.
  const std::chrono::milliseconds pause =
      state.wait.pushed() ? std::max(interval, zebsdk::client::kSafetyPollInterval) : interval;
  std::string failing;  // the reason polls fail now, empty while they succeed
  std::string lastError;
  while (!state.stop.load()) {
    state.wait.wait(pause);
    if (state.stop.load()) break;
    if (!(fileId(dataFile) == startId)) {
      complain("watch: the store's data file " + dataFile +
               " was removed or replaced; this watch would see no further changes (start it again)");
      return finish(kExitRefused);
    }
    Snapshot now;
    if (!takeSnapshot(session, inv, &now, &error)) {
      // A drop racing one poll fails that poll alone; a failure that lasts
      // is a change of state, told once.
      if (error == lastError && error != failing) {
        complain("watch: polls fail: " + error + "; retrying every " + std::to_string(inv.watchIntervalMs) +
                 " ms");
        failing = error;
      }
      lastError = error;
      continue;
    }
    lastError.clear();
    if (!failing.empty()) complain("watch: polls succeed again");
    failing.clear();
    std::string lines;
    for (const auto& [key, value] : now) {
      auto it = current.find(key);
      if (it == current.end() || it->second != value) lines += eventLine(inv.subDb, key, value);
    }
    for (const auto& [key, value] : current) {
      if (!now.count(key)) lines += eventLine(inv.subDb, key, std::nullopt);
    }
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
  StopSignal pipe;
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
