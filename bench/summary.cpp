/*
 * Turns the runs of the benchmark library into per-case samples, then into medians, ratios and
 * verdicts. ReportRuns files each usable run under a key made of case name and thread count, and
 * nanos rebuilds that key to find the median on the clock chosen by usesCpuTime. printSummary gets
 * its timings through nanos: first the table, then the named ratios, then the goals, which look
 * their ratios up by name. A missing time travels as -1 and a missing ratio or growth as NAN, so
 * gaps print as "-" or "n/a". The runs must be reported and the key count set before printSummary
 * is called.
 */
#include "summary.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>

#include "bench_world.h"

namespace bench {

namespace {

// Both the recording and the lookup build their keys here, so the two cannot drift apart:
// "get/sdk" on one thread becomes "get/sdk#1".
std::string sampleKey(const std::string& name, int64_t threads) {
  return name + "#" + std::to_string(threads);
}

// Takes the vector by value because it sorts, which leaves the stored samples in their order. The
// input must not be empty, since n / 2 - 1 would wrap around; nanos checks that first. For {9, 1,
// 4, 2} the sorted middle pair is 2 and 4, giving 3.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Both operands must be positive, so the -1 of a missing time and a NAN from an earlier ratio end
// as NAN instead of a plausible number. 300 over 240 gives 1.25, -1 over 240 gives NAN.
double ratio(double a, double b) {
  return a > 0 && b > 0 ? a / b : NAN;
}

void printNumber(double v) {
  // Negative is the mark for "no figure"; a zero is still printed as a number. Both branches fill
  // the same width, so a gap does not shift the columns after it.
  if (std::isnan(v) || v < 0) {
    std::printf(" %12s", "-");
  } else {
    std::printf(" %12.0f", v);
  }
}

// Needs no test for negative values, because ratio() yields NAN unless both operands are positive.
void printRatio(double v) {
  if (std::isnan(v)) {
    std::printf(" %10s", "-");
  } else {
    std::printf(" %10.2f", v);
  }
}

enum class Bound { kAtMost, kBelow, kAtLeast };

// One line of the verdict list. The text spells out the bound for the reader while limit and bound
// are what is tested, so a change to one needs the same change in the other. The text is a
// borrowed pointer; the goals below use string literals.
struct Goal {
  const char* text;
  double value;
  double limit;
  Bound bound;

  // A NAN value compares false under each bound and would look like a miss, so printSummary tests
  // for NAN before it calls this.
  bool met() const {
    switch (bound) {
      case Bound::kAtMost:
        return value <= limit;
      case Bound::kBelow:
        return value < limit;
      case Bound::kAtLeast:
        return value >= limit;
    }
    // Reached only if bound holds something other than the three enumerators. Without a default
    // case, compilers can warn when a new enumerator is not handled above.
    return false;
  }
};

}  // namespace

// The tabular layout is kept either way; the test looks at standard output, so output sent to a
// file or pipe carries no colour codes.
SummaryReporter::SummaryReporter()
    : ConsoleReporter(::isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

void SummaryReporter::ReportRuns(const std::vector<Run>& runs) {
  std::vector<Run> shown;
  for (const Run& run : runs) {
    // Aggregates are never stored as samples: nanos computes its own median from the single
    // repetitions, and storing a mean or median beside them would distort it.
    if (run.run_type == Run::RT_Aggregate) {
      if (run.aggregate_name == "median") shown.push_back(run);
      continue;
    }
    // Showing and recording are separate: a repetition that is not shown still goes on to be
    // recorded below.
    if (run.repetitions <= 1) shown.push_back(run);
    // function_name lacks the thread suffix that the library puts in the full name, so the thread
    // count enters the key separately.
    const std::string key = sampleKey(run.run_name.function_name, run.threads);
    if (run.error_occurred) {
      // One failed repetition is enough to withdraw the case: nanos checks this map first and
      // ignores samples from the repetitions that worked. A later error under the same key
      // replaces the message.
      errors_[key] = run.error_message;
      continue;
    }
    // Keeps the divisions below from dividing by zero; such a run leaves neither a sample nor an
    // error.
    if (run.iterations <= 0) continue;
    // With threads, iterations are those of all threads together and the
    // real time is the wall time of one: the quotient is the wall time per
    // read of the whole process, the inverse of its throughput.
    const double iterations = static_cast<double>(run.iterations);
    // The accumulated time is in seconds, hence the 1e9: 0.5 s over 2,000,000 iterations is stored
    // as 250 ns.
    realSamples_[key].push_back(run.real_accumulated_time * 1e9 / iterations);
    // Both clocks are stored for each run, and the choice between them is left to nanos. The two
    // maps therefore have the same keys and the same sample counts.
    cpuSamples_[key].push_back(run.cpu_accumulated_time * 1e9 / iterations);
  }
  // A batch holding just the single repetitions of a repeated case leaves nothing to show.
  if (!shown.empty()) ConsoleReporter::ReportRuns(shown);
}

// An operation missing from this list is read in wall time. The "(cpu)" marks in the row labels of
// printSummary are written by hand and must follow this list. "read_threads" is left out even for
// one thread, so the scaling ratios compare wall time with wall time.
bool SummaryReporter::usesCpuTime(const std::string& operation, int threads) {
  return threads == 1 && (operation == "get" || operation == "get_hit" || operation == "get_zipf" ||
                          operation == "set_buffered" || operation == "multi_read" || operation == "keys" ||
                          operation == "keys_after_write");
}

// Takes the name in two parts and joins them with "/", so cases must be registered as
// "operation/contender" to be found.
double SummaryReporter::nanos(const std::string& operation, const std::string& contender, int threads) const {
  const std::string key = sampleKey(operation + "/" + contender, threads);
  if (errors_.count(key) != 0) return -1;
  const auto& samples = usesCpuTime(operation, threads) ? cpuSamples_ : realSamples_;
  auto it = samples.find(key);
  // A case that was never run, or was filtered out, gives the same -1 as a failed one; the ERROR
  // lines at the end tell them apart.
  return it == samples.end() || it->second.empty() ? -1 : median(it->second);
}

// Prints in a fixed order: table, RATIO lines, MEMORY lines, then either a note that nothing is
// decided or the GOAL lines, and last the errors. It changes no member, so it can be repeated.
void SummaryReporter::printSummary(const std::string& header, const MemoryFigures& memory,
                                   bool interleaved) const {
  auto ns = [this](const char* op, const char* who, int threads = 1) { return nanos(op, who, threads); };
  const double perFlush = static_cast<double>(kFlushWrites);
  auto share = [&](const char* who) {
    // Spreads one flush over its writes: with 10,000 writes, a flush of 5,000,000 ns is 500 ns per
    // write. A missing flush stays -1 instead of becoming a tiny negative share.
    const double flush = ns("flush10k", who);
    return flush > 0 ? flush / perFlush : -1;
  };
  // The enqueue row plus the flush row's share: the keys of the flush row
  // come from contiguous copies, the enqueue's from the host's scattered
  // strings. Kept for comparison; the cycle rows decide.
  const double sdkBufferedShare =
      ns("set_buffered", "sdk") > 0 && share("sdk") > 0 ? ns("set_buffered", "sdk") + share("sdk") : -1;

  // Times in nanoseconds per operation; a negative one means the column has no figure.
  struct Row {
    std::string label;
    double sdk, perOp, best, sqlite;
  };
  // A literal -1 marks a contender with no counterpart for that row, and its ratio column shows
  // "-" too. The cache hit row is set against the "get" figures of the other contenders, and the
  // first backup row against their "backup" figures.
  std::vector<Row> rows = {
      {"getValue, no read cache (cpu)", ns("get", "sdk"), ns("get", "raw_per_op"), ns("get", "raw_best"),
       ns("get", "sqlite")},
      {"getValue, read cache hit (cpu)", ns("get_hit", "sdk"), ns("get", "raw_per_op"), ns("get", "raw_best"),
       ns("get", "sqlite")},
      {"getValue, Zipf 0.99 keys, cache on (cpu)", ns("get_zipf", "sdk"), ns("get_zipf", "raw_per_op"), -1,
       ns("get_zipf", "sqlite")},
      {"setValue immediate (durable commit)", ns("set_immediate", "sdk"), ns("set_immediate", "raw_per_op"),
       ns("set_immediate", "raw_best"), ns("set_immediate", "sqlite")},
      {"setValue buffered (cpu; raw: put in txn)", ns("set_buffered", "sdk"),
       ns("set_buffered", "raw_per_op"), -1, ns("set_buffered", "sqlite")},
      {"setValue buffered + 1/10,000 flush", ns("buffered_cycle", "sdk"), ns("buffered_cycle", "raw_per_op"),
       -1, ns("buffered_cycle", "sqlite")},
      {"flushDb of 10,000 buffered writes", ns("flush10k", "sdk"), ns("flush10k", "raw_per_op"),
       ns("flush10k", "raw_best"), ns("flush10k", "sqlite")},
      {"multiWrite 1,000 pairs", ns("multi_write", "sdk"), ns("multi_write", "raw_per_op"),
       ns("multi_write", "raw_best"), ns("multi_write", "sqlite")},
      {"multiRead 1,000 keys (cpu)", ns("multi_read", "sdk"), ns("multi_read", "raw_per_op"),
       ns("multi_read", "raw_best"), ns("multi_read", "sqlite")},
      {"subDbKeys, every key (cpu)", ns("keys", "sdk"), ns("keys", "raw_per_op"), ns("keys", "raw_best"),
       ns("keys", "sqlite")},
      {"subDbKeys, first after a write (cpu)", ns("keys_after_write", "sdk"),
       ns("keys_after_write", "raw_per_op"), -1, -1},
      {"write handle: 1,000 writes + commit", ns("txn1000", "sdk"), ns("txn1000", "raw_per_op"),
       ns("txn1000", "raw_best"), ns("txn1000", "sqlite")},
      {"backupNow (compacting copy)", ns("backup", "sdk"), ns("backup", "raw_per_op"),
       ns("backup", "raw_best"), ns("backup", "sqlite")},
      {"backupNow, first after an open", ns("backup_first", "sdk"), ns("backup", "raw_per_op"),
       ns("backup", "raw_best"), ns("backup", "sqlite")},
      {"init to first read (raw: + durable commit)", ns("init", "sdk"), ns("init", "raw_per_op"), -1,
       ns("init", "sqlite")},
      {"close, nothing to flush", ns("close", "sdk"), ns("close", "raw_per_op"), -1, -1},
  };
  // One row per measured thread count, with no SQLite column. The scaling ratios further down ask
  // for fixed counts of 1, 2, 4 and 8, so a count not measured here turns them into "n/a".
  for (int t : readThreadCounts()) {
    rows.push_back({"getValue, " + std::to_string(t) + " thread" + (t > 1 ? "s" : "") + " (wall ns/read)",
                    ns("read_threads", "sdk", t), ns("read_threads", "raw_per_op", t),
                    ns("read_threads", "raw_best", t), -1});
  }

  std::printf("\n== Summary: %s\n", header.c_str());
  std::printf("(median of the repetitions; (cpu): the thread's CPU time, else wall time)\n");
  // The widths must match those in the row loop, printNumber and printRatio, or the headings move
  // off their columns.
  std::printf("%-42s %12s %12s %12s %12s %10s %10s %10s\n", "operation (ns per operation)", "SDK",
              "raw per-op", "raw best", "SQLite", "SDK/r-op", "SDK/r-best", "SDK/SQLite");
  for (const Row& r : rows) {
    std::printf("%-42s", r.label.c_str());
    printNumber(r.sdk);
    printNumber(r.perOp);
    printNumber(r.best);
    printNumber(r.sqlite);
    printRatio(ratio(r.sdk, r.perOp));
    printRatio(ratio(r.sdk, r.best));
    printRatio(ratio(r.sdk, r.sqlite));
    std::printf("\n");
  }

  // Throughput of n threads over one thread: the inverse ratio of the wall
  // time per read.
  auto scaling = [&](const char* who, int t) {
    // With 400 ns per read on one thread and 100 ns on four, the scaling is 4.0.
    return ratio(ns("read_threads", who, 1), ns("read_threads", who, t));
  };
  const double rawPut = ns("set_buffered", "raw_per_op");
  // A vector keeps the RATIO lines in the order written here. In the time ratios with the SDK on
  // top, below 1 means the SDK is faster; in the scaling and throughput ratios, larger is better.
  const std::vector<std::pair<std::string, double>> ratios = {
      {"get_vs_raw_per_op", ratio(ns("get", "sdk"), ns("get", "raw_per_op"))},
      {"get_vs_raw_best", ratio(ns("get", "sdk"), ns("get", "raw_best"))},
      {"get_vs_sqlite", ratio(ns("get", "sdk"), ns("get", "sqlite"))},
      {"get_hit_vs_raw_per_op", ratio(ns("get_hit", "sdk"), ns("get", "raw_per_op"))},
      {"get_hit_vs_raw_best", ratio(ns("get_hit", "sdk"), ns("get", "raw_best"))},
      {"get_uniform_cache_on_vs_off", ratio(ns("get_hit", "sdk"), ns("get", "sdk"))},
      {"get_zipf_vs_raw_per_op", ratio(ns("get_zipf", "sdk"), ns("get_zipf", "raw_per_op"))},
      {"get_zipf_vs_sqlite", ratio(ns("get_zipf", "sdk"), ns("get_zipf", "sqlite"))},
      {"set_immediate_vs_raw", ratio(ns("set_immediate", "sdk"), ns("set_immediate", "raw_per_op"))},
      {"set_immediate_vs_raw_best", ratio(ns("set_immediate", "sdk"), ns("set_immediate", "raw_best"))},
      {"set_immediate_vs_sqlite", ratio(ns("set_immediate", "sdk"), ns("set_immediate", "sqlite"))},
      {"buffered_set_vs_raw_put", ratio(ns("buffered_cycle", "sdk"), ns("buffered_cycle", "raw_per_op"))},
      {"buffered_enqueue_vs_raw_put_in_txn", ratio(ns("set_buffered", "sdk"), rawPut)},
      {"buffered_enqueue_plus_flush_share_vs_raw_flush_share", ratio(sdkBufferedShare, share("raw_per_op"))},
      {"buffered_set_vs_sqlite", ratio(ns("buffered_cycle", "sdk"), ns("buffered_cycle", "sqlite"))},
      {"flush10k_vs_raw", ratio(ns("flush10k", "sdk"), ns("flush10k", "raw_per_op"))},
      {"flush10k_vs_raw_best", ratio(ns("flush10k", "sdk"), ns("flush10k", "raw_best"))},
      {"flush10k_vs_sqlite", ratio(ns("flush10k", "sdk"), ns("flush10k", "sqlite"))},
      {"multiwrite_vs_raw", ratio(ns("multi_write", "sdk"), ns("multi_write", "raw_per_op"))},
      {"multiwrite_vs_sqlite", ratio(ns("multi_write", "sdk"), ns("multi_write", "sqlite"))},
      {"multiread_vs_raw", ratio(ns("multi_read", "sdk"), ns("multi_read", "raw_per_op"))},
      {"multiread_vs_raw_best", ratio(ns("multi_read", "sdk"), ns("multi_read", "raw_best"))},
      {"multiread_vs_sqlite", ratio(ns("multi_read", "sdk"), ns("multi_read", "sqlite"))},
      {"keys_vs_raw", ratio(ns("keys", "sdk"), ns("keys", "raw_per_op"))},
      {"keys_vs_raw_best", ratio(ns("keys", "sdk"), ns("keys", "raw_best"))},
      {"keys_after_write_vs_raw", ratio(ns("keys_after_write", "sdk"), ns("keys_after_write", "raw_per_op"))},
      {"keys_vs_sqlite", ratio(ns("keys", "sdk"), ns("keys", "sqlite"))},
      {"txn1000_vs_raw", ratio(ns("txn1000", "sdk"), ns("txn1000", "raw_per_op"))},
      {"txn1000_vs_sqlite", ratio(ns("txn1000", "sdk"), ns("txn1000", "sqlite"))},
      {"backup_vs_raw", ratio(ns("backup", "sdk"), ns("backup", "raw_per_op"))},
      {"backup_vs_raw_copy_only", ratio(ns("backup", "sdk"), ns("backup", "raw_best"))},
      {"backup_vs_sqlite", ratio(ns("backup", "sdk"), ns("backup", "sqlite"))},
      {"backup_first_vs_raw", ratio(ns("backup_first", "sdk"), ns("backup", "raw_per_op"))},
      {"close_vs_raw", ratio(ns("close", "sdk"), ns("close", "raw_per_op"))},
      {"init_vs_raw", ratio(ns("init", "sdk"), ns("init", "raw_per_op"))},
      {"init_vs_sqlite", ratio(ns("init", "sdk"), ns("init", "sqlite"))},
      // What value checksums would add to the engine's road (cases_summed.cpp).
      {"summed_get_vs_raw_best", ratio(ns("get", "raw_summed"), ns("get", "raw_best"))},
      {"summed_set_immediate_vs_raw_best",
       ratio(ns("set_immediate", "raw_summed"), ns("set_immediate", "raw_best"))},
      {"summed_flush10k_vs_raw_best", ratio(ns("flush10k", "raw_summed"), ns("flush10k", "raw_best"))},
      {"read_scaling_2t", scaling("sdk", 2)},
      {"read_scaling_4t", scaling("sdk", 4)},
      {"read_scaling_8t", scaling("sdk", 8)},
      {"raw_read_scaling_4t", scaling("raw_best", 4)},
      {"raw_read_scaling_8t", scaling("raw_best", 8)},
      {"raw_per_op_read_scaling_4t", scaling("raw_per_op", 4)},
      {"read_scaling_4t_vs_raw", ratio(scaling("sdk", 4), scaling("raw_best", 4))},
      {"read_scaling_4t_vs_raw_per_op", ratio(scaling("sdk", 4), scaling("raw_per_op", 4))},
      {"read_scaling_8t_vs_raw", ratio(scaling("sdk", 8), scaling("raw_best", 8))},
      // Throughput at 8 threads, the SDK over the engine's per-op pattern.
      {"read_8t_vs_raw_per_op_8t", ratio(ns("read_threads", "raw_per_op", 8), ns("read_threads", "sdk", 8))},
  };
  std::printf("\n");
  std::map<std::string, double> byName;
  for (const auto& r : ratios) {
    // The goals fetch their values from this map by literal name. A name absent from the list
    // above would be created as 0.0, not NAN, and would pass an upper bound, so rename in both
    // places.
    byName[r.first] = r.second;
    if (std::isnan(r.second)) {
      std::printf("RATIO %s n/a\n", r.first.c_str());
    } else {
      std::printf("RATIO %s %.3f\n", r.first.c_str(), r.second);
    }
  }

  std::printf("\n");
  // The memory figures start at -1, so negative means not measured, while 0 is a real reading.
  auto kib = [](int64_t v) { return v < 0 ? std::string("n/a") : std::to_string(v); };
  std::printf("MEMORY rss_anon_kib after_load %s\n", kib(memory.afterLoad).c_str());
  std::printf("MEMORY rss_anon_kib after_warmup_pass %s\n", kib(memory.afterWarmup).c_str());
  std::printf("MEMORY rss_anon_kib after_%llu_reads %s\n", static_cast<unsigned long long>(memory.reads),
              kib(memory.afterReads).c_str());
  std::printf("MEMORY rss_anon_kib after_%llu_threads %s\n", static_cast<unsigned long long>(memory.threads),
              kib(memory.afterThreads).c_str());
  std::printf("MEMORY rss_anon_kib after_%llu_more_threads %s\n",
              static_cast<unsigned long long>(memory.threads), kib(memory.afterMoreThreads).c_str());
  std::printf("MEMORY failed_reads %llu\n", static_cast<unsigned long long>(memory.failedReads));
  // Growth counts from the warm-up pass, so what the first pass brings into memory is not held
  // against the reads. 20,480 KiB then 20,992 KiB gives 512. Memory may also shrink, so a missing
  // figure is NAN here and not a negative number.
  const double readGrowth = memory.afterReads >= 0 && memory.afterWarmup >= 0
                                ? static_cast<double>(memory.afterReads - memory.afterWarmup)
                                : NAN;
  // Compares the second round of threads with the first, so what the first round leaves behind
  // once does not count, only what a further round adds.
  const double threadGrowth = memory.afterMoreThreads >= 0 && memory.afterThreads >= 0
                                  ? static_cast<double>(memory.afterMoreThreads - memory.afterThreads)
                                  : NAN;

  // Every SDK read and flush row against SQLite: the largest SDK/SQLite.
  double worstVsSqlite = NAN;
  for (const char* name : {"get_vs_sqlite", "multiread_vs_sqlite", "keys_vs_sqlite", "flush10k_vs_sqlite",
                           "buffered_set_vs_sqlite"}) {
    const double v = byName[name];
    if (std::isnan(v)) {
      // One missing ratio makes the whole maximum unknown, so the goal reads "n/a" instead of
      // being judged on the rest. The break matters: the next pass would take this NAN for the
      // starting state and begin a new maximum.
      worstVsSqlite = NAN;
      break;
    }
    worstVsSqlite = std::isnan(worstVsSqlite) ? v : std::max(worstVsSqlite, v);
  }
  // A key count that was never set is 0 and selects the cache hit goal; 1,000,000 keys exactly
  // already selects the other.
  const bool beyondTheCache = keys_ >= kKeysBeyondTheCache;
  // Each value is in the unit of its limit: plain ratios for the timing goals, KiB for the two
  // memory goals at the end.
  std::vector<Goal> goals = {
      {"getValue (no cache) <= 1.25x raw per-op", byName["get_vs_raw_per_op"], 1.25, Bound::kAtMost},
      {"getValue (no cache) <= 1.6x raw best", byName["get_vs_raw_best"], 1.6, Bound::kAtMost},
      beyondTheCache ? Goal{"getValue uniform, cache on <= 1.05x cache off",
                            byName["get_uniform_cache_on_vs_off"], 1.05, Bound::kAtMost}
                     : Goal{"getValue cache hit <= 0.75x raw per-op", byName["get_hit_vs_raw_per_op"], 0.75,
                            Bound::kAtMost},
      {"8-thread read throughput >= 2x raw per-op's", byName["read_8t_vs_raw_per_op_8t"], 2.0,
       Bound::kAtLeast},
      {"read scaling 8t/1t >= raw best's", byName["read_scaling_8t_vs_raw"], 1.0, Bound::kAtLeast},
      {"flush of 10,000 <= 1.15x raw one-txn batch", byName["flush10k_vs_raw"], 1.15, Bound::kAtMost},
      {"buffered setValue + flush share <= 1.3x raw put + commit share", byName["buffered_set_vs_raw_put"],
       1.3, Bound::kAtMost},
      {"immediate setValue <= 1.1x raw durable put txn", byName["set_immediate_vs_raw"], 1.1, Bound::kAtMost},
      {"subDbKeys <= 1.3x raw", byName["keys_vs_raw"], 1.3, Bound::kAtMost},
      {"subDbKeys first after a write <= 1.3x raw", byName["keys_after_write_vs_raw"], 1.3, Bound::kAtMost},
      {"backupNow <= 1.2x raw test write + compacting copy", byName["backup_vs_raw"], 1.2, Bound::kAtMost},
      {"first backupNow after an open <= 1.5x raw", byName["backup_first_vs_raw"], 1.5, Bound::kAtMost},
      {"init to first read <= 2x raw open + durable commit + read", byName["init_vs_raw"], 2.0,
       Bound::kAtMost},
      {"close with nothing to flush <= 1.2x raw close", byName["close_vs_raw"], 1.2, Bound::kAtMost},
      {"multiRead <= 1.3x raw", byName["multiread_vs_raw"], 1.3, Bound::kAtMost},
      {"read scaling 4t/1t >= 0.9x raw best's", byName["read_scaling_4t_vs_raw"], 0.9, Bound::kAtLeast},
      {"SDK read and flush rows faster than SQLite (max SDK/SQLite)", worstVsSqlite, 1.0, Bound::kBelow},
      {"RssAnon growth over the reads after warm-up <= 1024 KiB", readGrowth, 1024, Bound::kAtMost},
      {"RssAnon growth over a second round of threads <= 256 KiB", threadGrowth, 256, Bound::kAtMost},
  };
  // Judged in large runs only; smaller ones still print the Zipf ratio as a RATIO line.
  if (beyondTheCache) {
    goals.push_back({"getValue Zipf 0.99, cache on <= 0.85x raw per-op", byName["get_zipf_vs_raw_per_op"],
                     0.85, Bound::kAtMost});
  }
  // Zero doubles as "not set yet", which works because an entry of realSamples_ is created
  // together with its first sample. Sizes of 7, 5 and 6 give 5. A case with no successful run has
  // no entry and does not lower the count; it shows up among the errors.
  size_t fewest = 0;
  for (const auto& s : realSamples_) {
    if (fewest == 0 || s.second.size() < fewest) fewest = s.second.size();
  }
  std::printf("\n");
  if (!interleaved || fewest < kDecisiveSamples) {
    std::printf(
        "NOTE %zu sample(s) per case%s: the RATIO lines above are indicative; GOAL lines are decided only "
        "from medians of at least %zu interleaved repetitions (scripts/bench without --quick)\n",
        fewest, interleaved ? "" : ", not interleaved", kDecisiveSamples);
    // The early return skips the loop at the end of the function, so the errors are printed here
    // as well.
    for (const auto& e : errors_) std::printf("ERROR %s: %s\n", e.first.c_str(), e.second.c_str());
    return;
  }
  std::printf("NOTE medians of at least %zu interleaved repetitions per case\n", fewest);
  for (const Goal& g : goals) {
    // Stays "n/a" when an input of the goal is missing, so an unmeasured case counts neither as
    // met nor as missed.
    const char* verdict = "n/a";
    if (!std::isnan(g.value)) verdict = g.met() ? "met" : "MISSED";
    std::printf("GOAL %-68s %-6s (%.3f)\n", g.text, verdict, g.value);
  }
  // This goal prints only when it fails; the count of failed reads is in the MEMORY lines in
  // either case.
  if (memory.failedReads != 0) std::printf("GOAL every read of the memory probe succeeds MISSED\n");
  for (const auto& e : errors_) std::printf("ERROR %s: %s\n", e.first.c_str(), e.second.c_str());
}

}  // namespace bench
