/*
 * Drives the open SDK store through reads and samples anonymous memory after each stage. One
 * thread first reads every key in order and then many random ones; two equal rounds of one-read
 * threads follow. Failed reads are summed over all stages.
 */
#include "memory_probe.h"

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

#include "bench_env.h"
#include "bench_world.h"

namespace bench {

namespace {

// At most this many of the short-lived threads run at once.
constexpr uint64_t kThreadWave = 8;

uint64_t readAll(IConfigHandler* h, const Workload& d, uint64_t count, uint64_t start, bool inOrder) {
  // One buffer serves all reads of the call and is freed once at the end.
  ConfigBuffer buffer{nullptr, 0};
  uint64_t failed = 0;
  for (uint64_t i = 0; i < count; ++i) {
    const size_t index = inOrder ? static_cast<size_t>(i % d.size()) : d.randomIndex(start + i);
    if (!h->getValue(kSubDbName, d.key(index).c_str(), &buffer, 0)) ++failed;
  }
  std::free(buffer.data);
  return failed;
}

// Joins each wave before starting the next: 20 threads run as 8, 8 and 4.
uint64_t threadRound(IConfigHandler* h, const Workload& d, uint64_t threads) {
  std::atomic<uint64_t> failed{0};
  for (uint64_t started = 0; started < threads;) {
    std::vector<std::thread> wave;
    for (uint64_t j = 0; j < kThreadWave && started < threads; ++j, ++started) {
      // started is captured by value because the loop goes on changing it; failed can be a
      // reference because the joins come before the return.
      wave.emplace_back([h, &d, &failed, started] { failed += readAll(h, d, 1, started * 7, false); });
    }
    for (std::thread& t : wave) t.join();
  }
  return failed.load();
}

}  // namespace

void probeMemory(uint64_t reads, uint64_t threads, MemoryFigures* figures) {
  IConfigHandler* h = world().sdk.handler();
  const Workload& d = *world().data;
  if (h == nullptr) return;
  figures->reads = reads;
  figures->threads = threads;
  figures->failedReads += readAll(h, d, d.size(), 0, true);
  figures->afterWarmup = rssAnonKib();
  figures->failedReads += readAll(h, d, reads, 0, false);
  figures->afterReads = rssAnonKib();
  figures->failedReads += threadRound(h, d, threads);
  figures->afterThreads = rssAnonKib();
  // Repeating the same round shows whether memory keeps growing with the number of threads already
  // finished.
  figures->failedReads += threadRound(h, d, threads);
  figures->afterMoreThreads = rssAnonKib();
}

}  // namespace bench
