// The cost of one watcher poll (subDbNames, subDbKeys, multiRead) when
// nothing changed: the price an idle watcher pays every interval. Runs the
// SDK in a private profile under the folder given by ZEBSDK_BENCH_DIR
// (default /var/tmp), removed at the end.
#include <benchmark/benchmark.h>
#include <zebsdk/client.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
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

BENCHMARK(BM_Poll10Keys)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PollSubDbOf10)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Poll10KeysOfA1000KeySubDb)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PollSubDbOf1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PollMissingSubDb)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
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
    // The inner block destroys the store before removeTree deletes the run folder.
    zc::Store store = zc::Store::open(zc::HostServices());
    gStore = &store;
    // A failure here sets rc to 1 and skips the benchmarks, but the cleanup below still runs.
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
