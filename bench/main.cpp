// zebsdk_bench: the SDK through its exports against the raw engine and
// against SQLite, every contender on the same data in the same run.
//
//   zebsdk_bench [--keys=N] [--quick] [--data-dir=DIR] [--keep] [--allow-memory-fs]
//                [--no-memory-probe] [--fresh-stores] [--benchmark_... flags of Google Benchmark]
//
// The data goes into a fresh folder under DIR (default /var/tmp), which
// also serves as the SDK's private home; durable writes are only meaningful
// on a disk file system, so a memory file system is refused unless allowed.
#include <benchmark/benchmark.h>
#include <mdbx.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_env.h"
#include "bench_world.h"
#include "memory_probe.h"
#include "summary.h"

namespace {

// The full run's repetitions of the rows that wait for the disk and of the
// reads the goals compare most closely (the others take 5): their medians
// moved by up to 2x between runs with 5.
constexpr int kDriftingRowRepetitions = 15;

struct Options {
  size_t keys = 10000;
  bool quick = false;
  bool keep = false;
  bool allowMemoryFs = false;
  bool memoryProbe = true;
  bool reopen = true;
  std::string dataDir = "/var/tmp";
  std::vector<std::string> passThrough;
};

bool startsWith(const char* text, const char* prefix) {
  return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (startsWith(a, "--keys=")) {
      o.keys = std::strtoull(a + 7, nullptr, 10);
    } else if (std::strcmp(a, "--quick") == 0) {
      o.quick = true;
    } else if (std::strcmp(a, "--keep") == 0) {
      o.keep = true;
    } else if (std::strcmp(a, "--allow-memory-fs") == 0) {
      o.allowMemoryFs = true;
    } else if (std::strcmp(a, "--fresh-stores") == 0) {
      o.reopen = false;  // the cases run on the stores as first created
    } else if (std::strcmp(a, "--no-memory-probe") == 0) {
      o.memoryProbe = false;  // for runs under a profiler
    } else if (startsWith(a, "--data-dir=")) {
      o.dataDir = a + 11;
    } else {
      o.passThrough.push_back(a);
    }
  }
  return o;
}

std::string loadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string a, b, c;
  in >> a >> b >> c;
  return a + " " + b + " " + c;
}

bool sameValue(const char* data, const std::string& expected) {
  return data != nullptr && expected == data;
}

// One pass over every key, in key order, for every contender: each starts
// the cases with its store read once (the engine's map pages and SQLite's
// page cache alike), and none gets a warm-up the others do not.
bool warmUp(bench::World& w) {
  const bench::Workload& d = *w.data;
  ConfigBuffer a{nullptr, 0}, b{nullptr, 0}, c{nullptr, 0};
  bool ok = true;
  for (size_t i = 0; i < d.size(); ++i) {
    const char* key = d.key(i).c_str();
    ok = w.sdk.handler()->getValue(bench::kSubDbName, key, &a, 0) && ok;
    ok = w.raw.getPerOp(key, &b) && ok;
    ok = w.sqlite.get(key, &c) && ok;
  }
  std::free(a.data);
  std::free(b.data);
  std::free(c.data);
  return ok;
}

// Whether the arguments (the later one winning) leave random interleaving on.
bool interleaved(const std::vector<std::string>& args) {
  bool on = false;
  const std::string flag = "--benchmark_enable_random_interleaving=";
  for (const std::string& a : args) {
    if (a.compare(0, flag.size(), flag) == 0) on = a.substr(flag.size()) == "true";
  }
  return on;
}

// Every contender holds the workload: a benchmark of failing reads would
// measure nothing.
bool checkStores(bench::World& w, std::string* why) {
  const bench::Workload& d = *w.data;
  const size_t probes[] = {0, d.size() / 2, d.size() - 1};
  for (size_t i : probes) {
    ConfigBuffer a{nullptr, 0}, b{nullptr, 0}, c{nullptr, 0};
    bench::RawReader reader(w.raw.env());
    const bool ok = w.sdk.handler()->getValue(bench::kSubDbName, d.key(i).c_str(), &a, 0) &&
                    w.raw.getBest(reader, d.key(i).c_str(), &b) && w.sqlite.get(d.key(i).c_str(), &c) &&
                    sameValue(a.data, d.value(i)) && sameValue(b.data, d.value(i)) &&
                    sameValue(c.data, d.value(i));
    std::free(a.data);
    std::free(b.data);
    std::free(c.data);
    if (!ok) {
      *why = "the stores do not hold " + d.key(i);
      return false;
    }
  }
  return true;
}

// The data file against the largest upper size the store's geometry gives
// (224 MiB), and how often the load opened the store anew to grow it.
void printStoreSize(bench::World& w) {
  constexpr long long kCeiling = 234881024;
  struct stat st {};
  const std::string file = std::string(w.sdk.folder()) + "/mdbx.dat";
  const long long bytes = ::stat(file.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
  std::printf(
      "STORE sdk_data_file_bytes %lld of the %lld-byte ceiling (%.1f %%), opened anew %d time(s) to grow\n",
      bytes, kCeiling, 100.0 * static_cast<double>(bytes) / static_cast<double>(kCeiling),
      w.sdk.loadReopens());
}

// What the read cache's bound lets it hold of the skewed reads: at most
// kCacheEntries values of this workload's size (256 shards of at most 716
// entries, 70 % of 1,024 slots; an entry of 128 bytes: a 24-byte header,
// the table name, the key and the value), and the share of the Zipf draws
// that fall on that many hottest keys, the most the cache can answer.
void printZipfReach(const bench::World& w) {
  constexpr size_t kCacheBytes = size_t{32} << 20;
  constexpr size_t kCacheEntries = 256 * 716;
  std::printf(
      "ZIPF s=%.2f cache_bound_bytes %zu value_entries_at_most %zu share_of_reads_on_that_many_hottest_keys "
      "%.3f\n",
      bench::kZipfExponent, kCacheBytes, kCacheEntries, w.data->zipfShareOfHottest(kCacheEntries));
}

int run(const Options& o, char* argv0) {
  bench::RunFolder folder;
  std::string why;
  if (!bench::makeRunFolder(o.dataDir, &folder, &why)) {
    std::fprintf(stderr, "zebsdk_bench: %s\n", why.c_str());
    return 2;
  }
  if (folder.inMemory && !o.allowMemoryFs) {
    std::fprintf(stderr,
                 "zebsdk_bench: %s is on %s: durable writes would cost nothing there. Use --data-dir= on a "
                 "disk file system (or --allow-memory-fs).\n",
                 folder.root.c_str(), folder.fsName.c_str());
    bench::removeTree(folder.root);
    return 2;
  }
  const MDBX_version_info& engine = mdbx_version;
  std::printf("zebsdk_bench: %zu keys of %zu-byte values in one sub-database; %s mode\n", o.keys,
              bench::kValueBytes, o.quick ? "quick" : "full");
  std::printf("data folder: %s (file system: %s%s)\n", folder.root.c_str(), folder.fsName.c_str(),
              folder.inMemory ? ", in memory" : ", disk");
  std::printf("engine libmdbx %u.%u.%u, SQLite %s, %u hardware threads, load average %s\n", engine.major,
              engine.minor, engine.release, sqlite3_libversion(), std::thread::hardware_concurrency(),
              loadAverage().c_str());

  bench::World& w = bench::world();
  w.data = std::make_unique<bench::Workload>(o.keys);
  w.rawFolder = folder.root + "/raw";
  w.sqliteFile = folder.root + "/sqlite/kv.db";
  w.backupFolder = folder.root + "/tmp";

  int status = 0;
  uint64_t errorsBefore = 0;
  bench::MemoryFigures memory;
  // Each store is loaded, then opened again: the cases run on the store as
  // a host's next start finds it (the SDK sizes the map from the data
  // file's size at open; the raw store mirrors that choice).
  if (!w.sdk.open() || !w.sdk.load(*w.data) || (o.reopen && (w.sdk.close(), !w.sdk.open()))) {
    std::fprintf(stderr, "zebsdk_bench: the SDK store did not open or load (%s)\n",
                 bench::SdkStore::lastErrorLine().c_str());
    status = 1;
  } else {
    std::printf("SDK store: %s\n", w.sdk.folder());
    memory.afterLoad = bench::rssAnonKib();
    printStoreSize(w);
  }
  if (status == 0 && !(w.raw.open(w.rawFolder) && w.raw.load(*w.data) &&
                       (!o.reopen || (w.raw.close(), w.raw.open(w.rawFolder))))) {
    std::fprintf(stderr, "zebsdk_bench: the raw store did not open or load: %s\n", w.raw.lastError());
    status = 1;
  }
  if (status == 0 && !(w.sqlite.open(w.sqliteFile) && w.sqlite.load(*w.data))) {
    std::fprintf(stderr, "zebsdk_bench: the SQLite store did not open or load: %s\n",
                 w.sqlite.error().c_str());
    status = 1;
  }
  if (status == 0 && !checkStores(w, &why)) {
    std::fprintf(stderr, "zebsdk_bench: %s\n", why.c_str());
    status = 1;
  }
  if (status == 0 && !warmUp(w)) {
    std::fprintf(stderr, "zebsdk_bench: a warm-up read failed\n");
    status = 1;
  }
  if (status == 0) {
    w.prepareBatches();
    if (!o.quick) bench::setDriftingRowRepetitions(kDriftingRowRepetitions);
    bench::registerSdkCases();
    bench::registerRawCases();
    bench::registerSummedCases();
    bench::registerSqliteCases();
    bench::registerCheckCases();
    errorsBefore = bench::SdkStore::errorLines();
    bench::SdkStore::trackFirstErrorLine();

    // Our defaults first: flags given on the command line come later and win.
    std::vector<std::string> args = {argv0};
    if (o.quick) {
      args.insert(args.end(), {"--benchmark_min_time=0.05", "--benchmark_repetitions=1"});
    } else {
      args.insert(args.end(), {"--benchmark_min_time=0.25", "--benchmark_repetitions=5",
                               "--benchmark_enable_random_interleaving=true"});
    }
    args.insert(args.end(), o.passThrough.begin(), o.passThrough.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(&a[0]);
    const bool interleaving = interleaved(args);
    int argc = static_cast<int>(argv.size());
    benchmark::Initialize(&argc, argv.data());
    if (benchmark::ReportUnrecognizedArguments(argc, argv.data())) {
      status = 2;
    } else {
      bench::SummaryReporter reporter;
      reporter.setKeyCount(o.keys);
      printZipfReach(w);
      benchmark::RunSpecifiedBenchmarks(&reporter);
      // After the cases, so that its million reads warm no contender's
      // cases; the SDK store is the one the cases left open.
      if (o.memoryProbe && w.sdk.isOpen()) bench::probeMemory(1000000, 10000, &memory);
      reporter.printSummary(std::to_string(o.keys) + " keys of " + std::to_string(bench::kValueBytes) +
                                "-byte values, data on " + folder.fsName,
                            memory, interleaving);
    }
    benchmark::Shutdown();
  }
  // Error lines of the opening (a fresh store has no sub-database yet) are
  // expected; any during the cases means some case measured a failure.
  const uint64_t during = bench::SdkStore::errorLines() - errorsBefore;
  std::printf("SDK error lines during the cases: %llu\n", static_cast<unsigned long long>(during));
  if (during != 0) {
    std::printf("  first: %s\n  last: %s\n", bench::SdkStore::firstTrackedErrorLine().c_str(),
                bench::SdkStore::lastErrorLine().c_str());
  }
  w.sdk.close();
  w.raw.close();
  w.sqlite.close();
  if (o.keep) {
    std::printf("data kept in %s\n", folder.root.c_str());
  } else {
    bench::removeTree(folder.root);
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  const Options o = parse(argc, argv);
  if (o.keys < 2 * bench::kBatchPairs) {
    std::fprintf(stderr, "zebsdk_bench: --keys must be at least %zu\n", 2 * bench::kBatchPairs);
    return 2;
  }
  return run(o, argv[0]);
}
