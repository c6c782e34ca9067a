// The cost of one watcher poll (subDbNames, subDbKeys, multiRead) when
// nothing changed: the price a polling watcher pays every interval. Then the
// pushed path: how soon a watcher in another process sees a commit (goal:
// 5 ms at p99), whether an idle one wakes (goal: no voluntary context switch
// of its threads over 10 s), and what the commit's signal costs next to an
// immediate write (goal: 2 %). Runs the SDK in a private profile under the
// folder given by ZEBSDK_BENCH_DIR (default /var/tmp), removed at the end.
#include <benchmark/benchmark.h>
#include <zebsdk/client.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench_env.h"

namespace {

namespace zc = zebsdk::client;

// Set by main while its Store lives; fill and runPolls use it without a null check, so both may
// run only in that span.
zc::Store* gStore = nullptr;

// Names are zero-padded and start at key00000, so keyNames(10) gives the first ten names of
// keyNames(1000), and a ten-key watch on watch1000 names keys that fill stored.
std::vector<std::string> keyNames(int n) {
  std::vector<std::string> keys;
  char name[32];
  for (int i = 0; i < n; ++i) {
    std::snprintf(name, sizeof name, "key%05d", i);
    keys.emplace_back(name);
  }
  return keys;
}

// Stores all n pairs in one multiWrite. Each value here has 57 bytes: 9 of prefix, 8 of key name
// and 40 of x.
bool fill(const std::string& subDb, int n) {
  std::map<std::string, std::string> pairs;
  for (const auto& key : keyNames(n)) pairs[key] = "value of " + key + std::string(40, 'x');
  return gStore->multiWrite(subDb, pairs);
}

void runPolls(benchmark::State& state, zc::WatchTarget target) {
  zc::WatchPoller poller(gStore, std::move(target));
  std::vector<zc::WatchEvent> events;
  // The first poll runs before the timed loop, so its cost stays out of the result.
  if (!poller.poll(&events)) {
    state.SkipWithError("the baseline poll failed");
    return;
  }
  for (auto _ : state) {
    if (!poller.poll(&events)) state.SkipWithError("a poll failed");
  }
  if (!events.empty()) state.SkipWithError("an idle poll reported a change");
}

void BM_Poll10Keys(benchmark::State& state) {
  runPolls(state, zc::WatchTarget::keys("watch10", keyNames(10)));
}
void BM_PollSubDbOf10(benchmark::State& state) {
  runPolls(state, zc::WatchTarget::subDb("watch10"));
}
// Watches the same ten names as BM_Poll10Keys, so the two differ only in the size of the
// sub-database around them.
void BM_Poll10KeysOfA1000KeySubDb(benchmark::State& state) {
  runPolls(state, zc::WatchTarget::keys("watch1000", keyNames(10)));
}
void BM_PollSubDbOf1000(benchmark::State& state) {
  runPolls(state, zc::WatchTarget::subDb("watch1000"));
}
// main never fills this name, and the poll must still succeed or the benchmark is skipped.
void BM_PollMissingSubDb(benchmark::State& state) {
  runPolls(state, zc::WatchTarget::subDb("never_made"));
}

int64_t monotonicNs() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);  // one clock for every process
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

constexpr const char* kChildFlag = "--watch-child";

// The watching process: a Watcher on ("latency", "t") that prints, for each
// event, the value (the writer's clock at its commit) and its own clock.
int watchChild() {
  zc::Store store = zc::Store::open(zc::HostServices());
  if (!store.dbPath()) return 1;
  zc::Watcher watcher = zc::Watcher::start(
      store, zc::WatchTarget::keys("latency", {"t"}),
      [](const std::string&, const std::string&, const std::optional<std::string>& value) {
        std::printf("%s %lld\n", value ? value->c_str() : "-", static_cast<long long>(monotonicNs()));
        std::fflush(stdout);
      });
  if (!watcher.waitForPolls(1, std::chrono::seconds(30))) return 1;
  std::printf("ready %d\n", watcher.pushed() ? 1 : 0);
  std::fflush(stdout);
  char buffer[16];
  while (::read(0, buffer, sizeof buffer) > 0) {
  }
  return 0;
}

// The watching process, spawned from this binary on the same private
// profile; its standard input ends it.
class WatchingProcess {
 public:
  bool start() {
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    char self[] = "/proc/self/exe";
    std::string flag = kChildFlag;
    char* argv[] = {self, flag.data(), nullptr};
    const int rc = ::posix_spawn(&pid_, self, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    toChild_ = in[1];
    fromChild_ = ::fdopen(out[0], "r");
    if (rc != 0 || !fromChild_) return false;
    std::string ready = readLine();
    pushed_ = ready == "ready 1";
    return ready.rfind("ready", 0) == 0;
  }
  ~WatchingProcess() {
    if (toChild_ >= 0) ::close(toChild_);
    if (fromChild_) std::fclose(fromChild_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  std::string readLine() {
    char line[128];
    if (!std::fgets(line, sizeof line, fromChild_)) return std::string();
    std::string text(line);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }
  // The voluntary context switches of all its threads so far.
  long long voluntarySwitches() const {
    long long total = 0;
    const std::string tasks = "/proc/" + std::to_string(pid_) + "/task";
    DIR* dir = ::opendir(tasks.c_str());
    if (!dir) return -1;
    while (dirent* entry = ::readdir(dir)) {
      if (entry->d_name[0] == '.') continue;
      std::ifstream status(tasks + "/" + entry->d_name + "/status");
      for (std::string line; std::getline(status, line);)
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0) total += std::atoll(line.c_str() + 24);
    }
    ::closedir(dir);
    return total;
  }
  bool pushed() const { return pushed_; }

 private:
  pid_t pid_ = -1;
  int toChild_ = -1;
  FILE* fromChild_ = nullptr;
  bool pushed_ = false;
};

// A commit every 10 ms from this process; the other sees each one.
void BM_PushedLatencyAcrossProcesses(benchmark::State& state) {
  WatchingProcess child;
  if (!child.start()) {
    state.SkipWithError("the watching process did not start");
    return;
  }
  std::vector<double> latencies;
  for (auto _ : state) {
    for (int i = 0; i < 200; ++i) {
      const std::string sent = std::to_string(monotonicNs());
      if (!gStore->set("latency", "t", sent)) {
        state.SkipWithError("a write failed");
        return;
      }
      const std::string line = child.readLine();
      const std::string::size_type space = line.find(' ');
      if (space == std::string::npos || line.substr(0, space) != sent) {
        state.SkipWithError("the watcher missed a commit");
        return;
      }
      latencies.push_back(
          static_cast<double>(std::atoll(line.c_str() + space + 1) - std::atoll(sent.c_str())) / 1e3);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  std::sort(latencies.begin(), latencies.end());
  state.counters["pushed"] = child.pushed() ? 1 : 0;
  state.counters["p50_us"] = latencies[latencies.size() / 2];
  state.counters["p99_us"] = latencies[latencies.size() * 99 / 100];
  state.counters["max_us"] = latencies.back();
  state.counters["goal_p99_us"] = 5000;
}

// An idle watcher in another process, over 10 s without a commit.
void BM_IdleWatcherWakes(benchmark::State& state) {
  WatchingProcess child;
  if (!child.start()) {
    state.SkipWithError("the watching process did not start");
    return;
  }
  long long switches = 0;
  for (auto _ : state) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // its start settles
    const long long before = child.voluntarySwitches();
    std::this_thread::sleep_for(std::chrono::seconds(10));
    switches = child.voluntarySwitches() - before;
  }
  state.counters["pushed"] = child.pushed() ? 1 : 0;
  state.counters["switches_in_10s"] = static_cast<double>(switches);
  state.counters["goal"] = 0;
}

// An immediate write that changes what is stored (the engine skips a put of
// the same value); it signals its commit.
void BM_ImmediateWrite(benchmark::State& state) {
  uint64_t n = 0;
  for (auto _ : state) {
    if (!gStore->set("cost", "k", std::to_string(++n))) state.SkipWithError("a write failed");
  }
}

// The signal's own system calls, as each commit makes them (open without
// following a link, check, one byte in place, close), on a file of its own.
void BM_CommitSignalAlone(benchmark::State& state) {
  const std::string path = *gStore->dbPath() + ".bench.notify";
  for (auto _ : state) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || ::write(fd, "1", 1) != 1) state.SkipWithError("no signal");
    if (fd >= 0) ::close(fd);
  }
  std::remove(path.c_str());
}

// A program's start declaring 20 defaults (Store::setDefaults), kept in the
// store: the same declaration again reads and compares only; one changed
// value each time adds one durable commit.
void declareDefaults(benchmark::State& state, bool changeOne) {
  std::vector<std::string> values;
  for (int i = 0; i < 20; ++i) values.push_back("default " + std::to_string(i));
  uint64_t n = 0;
  for (auto _ : state) {
    if (changeOne) values[0] = "default " + std::to_string(++n);
    bool ok = true;
    for (int i = 0; i < 20; i += 4) {
      ok = gStore->setDefaults("declared",
                               {{"k" + std::to_string(i), values[static_cast<size_t>(i)]},
                                {"k" + std::to_string(i + 1), values[static_cast<size_t>(i + 1)]},
                                {"k" + std::to_string(i + 2), values[static_cast<size_t>(i + 2)]},
                                {"k" + std::to_string(i + 3), values[static_cast<size_t>(i + 3)]}}) &&
           ok;
    }
    if (!ok) state.SkipWithError("a declaration was not kept");
  }
}
void BM_DeclareDefaultsUnchanged(benchmark::State& state) {
  declareDefaults(state, false);
}
void BM_DeclareDefaultsOneChanged(benchmark::State& state) {
  declareDefaults(state, true);
}

BENCHMARK(BM_PushedLatencyAcrossProcesses)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IdleWatcherWakes)->Iterations(1)->Unit(benchmark::kMillisecond);
// Repetitions: run with --benchmark_enable_random_interleaving=true so that
// the ratio of the two is decided across interleaved runs.
BENCHMARK(BM_ImmediateWrite)->Repetitions(5)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CommitSignalAlone)->Repetitions(5)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DeclareDefaultsUnchanged)->Repetitions(5)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DeclareDefaultsOneChanged)->Repetitions(5)->Unit(benchmark::kMicrosecond);

BENCHMARK(BM_Poll10Keys)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PollSubDbOf10)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Poll10KeysOfA1000KeySubDb)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PollSubDbOf1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PollMissingSubDb)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], kChildFlag) == 0) return watchChild();
  benchmark::Initialize(&argc, argv);
  const char* base = std::getenv("ZEBSDK_BENCH_DIR");
  bench::RunFolder folder;
  std::string why;
  // Before the SDK's first use: it computes its base folders once.
  if (!bench::makeRunFolder(base && *base ? base : "/var/tmp", &folder, &why)) {
    std::fprintf(stderr, "watch_bench: %s\n", why.c_str());
    return 1;
  }
  int rc = 0;
  {
    zc::Store store = zc::Store::open(zc::HostServices());
    gStore = &store;
    if (!store.dbPath() || !fill("watch10", 10) || !fill("watch1000", 1000)) {
      std::fprintf(stderr, "watch_bench: the store did not open or refused the data\n");
      rc = 1;
    } else {
      benchmark::AddCustomContext("file system", folder.fsName);
      benchmark::RunSpecifiedBenchmarks();
    }
    gStore = nullptr;
  }
  benchmark::Shutdown();
  bench::removeTree(folder.root);
  return rc;
}
