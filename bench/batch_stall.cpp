// How long another process waits to get one immediate write in while a
// program's batch write reads a slow host bag (one that sleeps on every
// pair, as a bag over a remote service or a busy UI thread would). Prints
// the latency of the other process's sets, each retried until it is
// stored, as p50, p99 and max over every round.
//
//   zebsdk_batch_stall [PAIRS [SLEEP_MS [ROUNDS]]]   (default 20 100 3)
//
// The run folder lives under ZEBSDK_BENCH_DIR (default /var/tmp) and is
// removed at the end. A program, not a test: it reports and never fails a
// build.
#include <sys/wait.h>
#include <unistd.h>
#include <zebsdk/client.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench_env.h"

namespace {

namespace zc = zebsdk::client;
using Clock = std::chrono::steady_clock;

// The host's bag: every value takes sleepMs to produce. The first value
// asked for tells the other process through out.
class SlowPairs final : public IConfigs {
 public:
  SlowPairs(int pairs, int sleepMs, int round, int out) : sleepMs_(sleepMs), out_(out) {
    for (int i = 0; i < pairs; ++i) keys_.push_back("key" + std::to_string(i));
    value_ = "round " + std::to_string(round);
  }
  void setValue(const char*, int32_t, const char*, int32_t) override {}
  void setValue(const char*, const char*) override {}
  void remove(const char*) override {}
  const char* keyAt(uint64_t index) override { return index < keys_.size() ? keys_[index].c_str() : nullptr; }
  const char* getValue(const char*) override {
    if (!told_) {
      told_ = true;
      if (::write(out_, "s", 1) != 1) std::perror("write");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(sleepMs_));
    return value_.c_str();
  }
  const char* valueAt(uint64_t) override { return value_.c_str(); }
  uint64_t count() override { return keys_.size(); }
  void clear() override {}

 private:
  std::vector<std::string> keys_;
  std::string value_;
  const int sleepMs_;
  const int out_;
  bool told_ = false;
};

// The batch process: one batch per round, each announced on out when its
// bag is first read and again ("e") when the batch has returned.
int runBatches(int pairs, int sleepMs, int rounds, int in, int out) {
  zc::Store store = zc::Store::open(zc::HostServices());
  if (!store) return 2;
  char c = 0;
  for (int round = 0; round < rounds; ++round) {
    if (::read(in, &c, 1) != 1) return 3;
    SlowPairs bag(pairs, sleepMs, round, out);
    const bool ok = store.handler()->multiWrite("stall_batch", &bag, true, 0);
    if (::write(out, ok ? "e" : "f", 1) != 1) return 4;
  }
  return 0;
}

double percentile(std::vector<double> ms, double p) {
  if (ms.empty()) return 0;
  std::sort(ms.begin(), ms.end());
  const size_t at =
      std::min(ms.size() - 1, static_cast<size_t>(p * static_cast<double>(ms.size() - 1) + 0.5));
  return ms[at];
}

}  // namespace

int main(int argc, char** argv) {
  const int pairs = argc > 1 ? std::atoi(argv[1]) : 20;
  const int sleepMs = argc > 2 ? std::atoi(argv[2]) : 100;
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 3;
  const char* base = std::getenv("ZEBSDK_BENCH_DIR");
  bench::RunFolder folder;
  std::string why;
  if (!bench::makeRunFolder(base && *base ? base : "/var/tmp", &folder, &why)) {
    std::fprintf(stderr, "batch_stall: %s\n", why.c_str());
    return 1;
  }
  int toChild[2], fromChild[2];
  if (::pipe(toChild) != 0 || ::pipe(fromChild) != 0) return 1;
  // Forked before this process touches the SDK: the child is a process of
  // its own on the same store, not a copy of an open one.
  const pid_t child = ::fork();
  if (child == 0) _exit(runBatches(pairs, sleepMs, rounds, toChild[0], fromChild[1]));

  std::vector<double> latencies;
  size_t failed = 0;
  // Batches refused: like every write of the SDK, a batch fails at once
  // when another writer holds the transaction as it begins.
  size_t refusedBatches = 0;
  {
    zc::StoreOptions options;
    options.busyTimeout = std::chrono::seconds(60);  // every set gets in
    zc::Store store = zc::Store::open(zc::HostServices(), options);
    if (!store) {
      std::fprintf(stderr, "batch_stall: the store did not open\n");
      return 1;
    }
    int n = 0;
    for (int round = 0; round < rounds; ++round) {
      char c = 0;
      if (::write(toChild[1], "g", 1) != 1 || ::read(fromChild[0], &c, 1) != 1 || c != 's') break;
      // Sets until the batch has returned (its "e" or "f" arrives).
      std::atomic<bool> done{false};
      std::thread watch([&] {
        char e = 0;
        if (::read(fromChild[0], &e, 1) != 1 || e != 'e') ++refusedBatches;
        done = true;
      });
      while (!done) {
        const auto start = Clock::now();
        // A value that changes every time: the engine skips a put of the
        // same value.
        if (!store.set("stall_other", "k", std::to_string(++n))) ++failed;
        latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      watch.join();
    }
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  std::printf(
      "batch of %d pairs, %d ms per pair, %d rounds (%zu refused as busy): %zu sets of another "
      "process, %zu failed\n",
      pairs, sleepMs, rounds, refusedBatches, latencies.size(), failed);
  std::printf("set latency ms: p50 %.2f  p99 %.2f  max %.2f\n", percentile(latencies, 0.50),
              percentile(latencies, 0.99), percentile(latencies, 1.0));
  bench::removeTree(folder.root);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
}
