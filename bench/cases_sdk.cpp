// The SDK's cases: every call goes through the exported handler.
#include <stdlib.h>

#include <cstdlib>
#include <string>

#include "bench_world.h"

namespace bench {

namespace {

IConfigHandler* ready(benchmark::State& state) {
  IConfigHandler* h = world().sdk.handler();
  if (h == nullptr) state.SkipWithError("the SDK store is not open");
  return h;
}

// Reads in the fixed random order from this thread's starting point.
void readLoop(benchmark::State& state, IConfigHandler* h) {
  eachRead(
      state, [h](const char* key, ConfigBuffer* out) { return h->getValue(kSubDbName, key, out, 0); },
      "getValue failed");
}

// One read of every key (not timed): the read cache holds the store.
bool warmCache(IConfigHandler* h) {
  return readEveryKey(
      [h](const char* key, ConfigBuffer* buffer) { return h->getValue(kSubDbName, key, buffer, 0); });
}

// Opens the SDK store again and reads every key once in key order, the
// warm-up every contender had before the cases: a store opened anew maps
// its file anew, and the first touch of each page would otherwise fall on
// the SDK's cases alone.
void reopenWarm() {
  world().sdk.close();
  if (world().sdk.open()) warmCache(world().sdk.handler());
}

// The store opened again with the read cache switched off (ZEBSDK_READ_CACHE
// is read at each open) for the duration of one run of a case.
class CacheOff {
 public:
  CacheOff() {
    ::setenv("ZEBSDK_READ_CACHE", "0", 1);
    reopenWarm();
  }
  ~CacheOff() {
    ::unsetenv("ZEBSDK_READ_CACHE");
    reopenWarm();
  }
  CacheOff(const CacheOff&) = delete;
  CacheOff& operator=(const CacheOff&) = delete;
};

// getValue on the engine's road: what a read costs without the cache.
void sdkGet(benchmark::State& state) {
  CacheOff off;
  IConfigHandler* h = ready(state);
  if (h == nullptr) return;
  readLoop(state, h);
}

// getValue answered by the read cache: the same reads after one pass over
// every key.
void sdkGetHit(benchmark::State& state) {
  IConfigHandler* h = ready(state);
  if (h == nullptr) return;
  if (!warmCache(h)) {
    state.SkipWithError("getValue failed");
    return;
  }
  readLoop(state, h);
}

// getValue with the cache as it ships, the keys drawn with a suite's skew:
// the cache holds what its bound lets it of the hottest keys.
void sdkGetZipf(benchmark::State& state) {
  IConfigHandler* h = ready(state);
  if (h == nullptr) return;
  eachZipfRead(
      state, [h](const char* key, ConfigBuffer* out) { return h->getValue(kSubDbName, key, out, 0); },
      "getValue failed");
}

// Reads from several threads with the read cache on (the SDK as it ships);
// the first thread warms the cache before the threads start timing.
void sdkGetThreads(benchmark::State& state) {
  IConfigHandler* h = ready(state);
  if (h == nullptr) return;
  if (state.thread_index() == 0 && !warmCache(h)) state.SkipWithError("getValue failed");
  readLoop(state, h);
}

// Whether the store holds value under key: the write cases end with this
// check, so that a write that failed, was skipped or was lost cannot pass
// for a fast one (flushDb reports nothing).
bool sdkHolds(const char* key, const char* value) {
  IConfigHandler* h = world().sdk.handler();
  return h != nullptr &&
         readsBack([h](const char* k, ConfigBuffer* out) { return h->getValue(kSubDbName, k, out, 0); }, key,
                   value);
}

void sdkSetImmediate(benchmark::State& state) {
  IConfigHandler* h = ready(state);
  if (h == nullptr) return;
  eachNewValue(
      state, [h](const char* key, const char* value) { return h->setValue(kSubDbName, key, value, true, 0); },
      sdkHolds, "setValue(immediate) failed");
}

template <FlushTiming kTiming>
void sdkSetBuffered(benchmark::State& state) {
  IConfigHandler* h = ready(state);
  if (h == nullptr) return;
  size_t queued = 0;
  eachNewValue(
      state,
      [h, &state, &queued](const char* key, const char* value) {
        if (!h->setValue(kSubDbName, key, value, false, 0)) return false;
        if (++queued == kFlushWrites) {
          FlushClock clock(state, kTiming);
          h->flushDb(0);
          queued = 0;
        }
        return true;
      },
      [h](const char* key, const char* value) {
        h->flushDb(0);
        return sdkHolds(key, value);
      },
      "setValue(buffered) failed");
}

void sdkFlush10k(benchmark::State& state) {
  IConfigHandler* h = ready(state);
  if (h == nullptr) return;
  // The enqueuing is not timed: the case measures the flush alone.
  eachStampedBatch(
      state, world().flushBatches,
      [h, &state](const PairBatch& batch) {
        state.PauseTiming();
        bool ok = true;
        for (const auto& pair : batch.pairs)
          ok = h->setValue(kSubDbName, pair.first, pair.second, false, 0) && ok;
        state.ResumeTiming();
        h->flushDb(0);
        return ok;
      },
      sdkHolds, "setValue(buffered) failed");
}

void sdkMultiWrite(benchmark::State& state) {
  IConfigHandler* h = ready(state);
  if (h == nullptr) return;
  eachPairBatch(
      state, [h](BenchConfigs* pairs) { return h->multiWrite(kSubDbName, pairs, true, 0); },
      skipWith("multiWrite failed"), sdkHolds);
}

void sdkMultiRead(benchmark::State& state) {
  IConfigHandler* h = ready(state);
  if (h == nullptr) return;
  eachKeyBatch(
      state,
      [h](BenchList* keys, BenchConfigs* out) {
        return h->multiRead(kSubDbName, keys, out, true, 0) && out->count() == kBatchPairs;
      },
      skipWith("multiRead failed"));
}

void sdkKeys(benchmark::State& state) {
  IConfigHandler* h = ready(state);
  if (h == nullptr) return;
  eachListing(state, [h](BenchList* out) { return h->subDbKeys(kSubDbName, out, 0); });
}

// The first listing after a write: the listing the cache kept is stale.
void sdkKeysAfterWrite(benchmark::State& state) {
  IConfigHandler* h = ready(state);
  if (h == nullptr) return;
  eachListingAfterWrite(
      state, [h](const char* key, const char* value) { return h->setValue(kSubDbName, key, value, true, 0); },
      [h](BenchList* out) { return h->subDbKeys(kSubDbName, out, 0); });
}

void sdkWriteHandle(benchmark::State& state) {
  IConfigHandler* h = ready(state);
  if (h == nullptr) return;
  eachStampedBatch(
      state, world().smallBatches,
      [h](const PairBatch& batch) {
        IWriteTxn* txn = h->createWriteTxn(0);
        bool ok = txn != nullptr && txn->begin(kSubDbName);
        for (const auto& pair : batch.pairs) ok = ok && h->setValueByWriteTxn(txn, pair.first, pair.second);
        ok = ok && txn->commit();
        if (txn != nullptr) h->releaseWriteTxn(txn);
        return ok;
      },
      sdkHolds, "write handle failed");
}

void sdkBackup(benchmark::State& state) {
  IConfigHandler* h = ready(state);
  if (h == nullptr) return;
  const uint64_t errorsBefore = SdkStore::errorLines();
  for (auto _ : state) h->backupNow();
  if (SdkStore::errorLines() != errorsBefore) state.SkipWithError("backupNow logged errors");
}

// The first backup of an open: the store opened again before each (not
// timed), so no damage verdict of this open is recorded yet.
void sdkBackupFirst(benchmark::State& state) {
  SdkStore& sdk = world().sdk;
  // Only the backups' lines count: an open may log (a program that is no
  // suite program is told so at every open).
  uint64_t backupErrors = 0;
  for (auto _ : state) {
    state.PauseTiming();
    sdk.close();
    const bool opened = sdk.open();
    const uint64_t before = SdkStore::errorLines();
    state.ResumeTiming();
    if (!opened) {
      state.SkipWithError("the store did not reopen");
      break;
    }
    sdk.handler()->backupNow();
    state.PauseTiming();
    backupErrors += SdkStore::errorLines() - before;
    state.ResumeTiming();
  }
  if (backupErrors != 0) state.SkipWithError("backupNow logged errors");
  if (sdk.isOpen()) warmCache(sdk.handler());
}

// Closing a store with nothing to flush and no backup due.
void sdkClose(benchmark::State& state) {
  SdkStore& sdk = world().sdk;
  eachClose(
      state,
      [&sdk](const char* key, ConfigBuffer* buffer) {
        return sdk.open() && sdk.handler()->getValue(kSubDbName, key, buffer, 0) && sdk.noteBackupTaken();
      },
      [&sdk] { sdk.close(); }, [&sdk] { return sdk.open(); },
      [&sdk](const char* key, ConfigBuffer* buffer) {
        return sdk.handler()->getValue(kSubDbName, key, buffer, 0);
      });
}

// A host's start: the first handler of the process, init, the first read.
// Shutting down is not part of it (and not timed).
void sdkInit(benchmark::State& state) {
  SdkStore& sdk = world().sdk;
  eachStart(
      state,
      [&sdk](const char* key, ConfigBuffer* buffer) {
        return sdk.open() && sdk.handler()->getValue(kSubDbName, key, buffer, 0);
      },
      [&sdk] { sdk.close(); }, skipWith("init or first read failed"), [&sdk] { return sdk.open(); },
      [&sdk](const char* key, ConfigBuffer* buffer) {
        return sdk.handler()->getValue(kSubDbName, key, buffer, 0);
      });
}

}  // namespace

void registerSdkCases() {
  addCase("get/sdk", sdkGet);
  addCase("get_hit/sdk", sdkGetHit);
  addCase("set_immediate/sdk", sdkSetImmediate);
  addCase("set_buffered/sdk", sdkSetBuffered<FlushTiming::kLeftOut>);
  addCase("buffered_cycle/sdk", sdkSetBuffered<FlushTiming::kTakenIn>)->Iterations(kCycleWrites);
  addCase("flush10k/sdk", sdkFlush10k);
  addCase("multi_write/sdk", sdkMultiWrite);
  addCase("multi_read/sdk", sdkMultiRead);
  addCase("keys/sdk", sdkKeys);
  addCase("keys_after_write/sdk", sdkKeysAfterWrite);
  addCase("get_zipf/sdk", sdkGetZipf);
  addCase("backup_first/sdk", sdkBackupFirst);
  addCase("close/sdk", sdkClose);
  addCase("txn1000/sdk", sdkWriteHandle);
  addCase("backup/sdk", sdkBackup);
  addCase("init/sdk", sdkInit);
  auto* threads = addCase("read_threads/sdk", sdkGetThreads);
  for (int n : readThreadCounts()) threads->Threads(n);
}

}  // namespace bench
