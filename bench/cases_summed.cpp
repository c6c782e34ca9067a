// What value checksums would cost, on the raw engine's best pattern:
// raw_summed keeps a checksum of every value beside it, in a table of its
// own, written in the value's transaction and compared on every read;
// raw_digest keeps one digest per table (the exclusive-or of every pair's
// checksum), brought up to date by each write and compared only by a check
// of the whole table. The rows stand next to raw_best's in the same
// interleaved run; their ratio is the cost the SDK's engine road would take
// on (docs/reliability.md, "Values changed on disk").
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "bench_world.h"

namespace bench {

namespace {

constexpr const char* kSumsTable = "zebsdk-sums";

// The sum's key: the table's name, a zero byte, the value's key.
struct SumKey {
  std::string bytes;
  void set(const char* key) {
    bytes.assign(kSubDbName);
    bytes.push_back('\0');
    bytes.append(key);
  }
  MDBX_val val() { return MDBX_val{&bytes[0], bytes.size()}; }
};

// CRC-32C, by the processor's own instruction where there is one (zlib's
// CRC-32 costs a flush of 10,000 writes two thirds more than the flush
// itself; the instruction, about 1 %).
#if defined(__x86_64__)
__attribute__((target("sse4.2"))) uint32_t crc32c(uint32_t crc, const void* data, size_t n) {
  const unsigned char* p = static_cast<const unsigned char*>(data);
  uint64_t c = ~crc;
  for (; n >= 8; n -= 8, p += 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    c = __builtin_ia32_crc32di(c, w);
  }
  for (; n > 0; --n, ++p) c = __builtin_ia32_crc32qi(static_cast<uint32_t>(c), *p);
  return ~static_cast<uint32_t>(c);
}

uint32_t checksum(uint32_t crc, const void* data, size_t n) {
  return crc32c(crc, data, n);
}
#else
uint32_t checksum(uint32_t crc, const void* data, size_t n) {
  return static_cast<uint32_t>(crc32_z(crc, static_cast<const Bytef*>(data), n));
}
#endif

uint32_t sumOf(const void* data, size_t length) {
  return checksum(0, data, length);
}

// One timed write transaction around body, aborted when body fails.
template <typename Body>
bool inWriteTxn(MDBX_env* env, Body body) {
  MDBX_txn* txn = nullptr;
  if (mdbx_txn_begin_ex(env, nullptr, MDBX_TXN_TRY, &txn, nullptr) != MDBX_SUCCESS) return false;
  if (!body(txn)) {
    mdbx_txn_abort(txn);
    return false;
  }
  return mdbx_txn_commit_ex(txn, nullptr) == MDBX_SUCCESS;
}

// The check after each timed write: the value reads back through the raw store.
bool rawReadsBack(const char* key, const char* value) {
  RawStore& raw = world().raw;
  return readsBack([&raw](const char* k, ConfigBuffer* out) { return raw.getPerOp(k, out); }, key, value);
}

// The data table's cursor for the digest rows, closed with the scope.
struct DataCursor {
  explicit DataCursor(MDBX_txn* txn) {
    if (mdbx_cursor_open(txn, world().raw.dbi(), &cursor) != MDBX_SUCCESS) cursor = nullptr;
  }
  ~DataCursor() {
    if (cursor != nullptr) mdbx_cursor_close(cursor);
  }
  DataCursor(const DataCursor&) = delete;
  DataCursor& operator=(const DataCursor&) = delete;
  MDBX_cursor* cursor = nullptr;
};

// The sums table, opened (and filled for every key as stored now) before a
// case runs; not timed.
MDBX_dbi sumsTable(benchmark::State& state) {
  RawStore& raw = world().raw;
  MDBX_txn* txn = nullptr;
  MDBX_dbi sums = 0;
  if (mdbx_txn_begin_ex(raw.env(), nullptr, MDBX_TXN_READWRITE, &txn, nullptr) != MDBX_SUCCESS ||
      mdbx_dbi_open(txn, kSumsTable, MDBX_CREATE, &sums) != MDBX_SUCCESS) {
    if (txn != nullptr) mdbx_txn_abort(txn);
    state.SkipWithError("sums table not opened");
    return 0;
  }
  const Workload& d = *world().data;
  SumKey sk;
  for (size_t i = 0; i < d.size(); ++i) {
    MDBX_val k{const_cast<char*>(d.key(i).data()), d.key(i).size()};
    MDBX_val v;
    if (mdbx_get(txn, raw.dbi(), &k, &v) != MDBX_SUCCESS) continue;
    uint32_t sum = sumOf(v.iov_base, v.iov_len);
    sk.set(d.key(i).c_str());
    MDBX_val skv = sk.val();
    MDBX_val sv{&sum, sizeof sum};
    mdbx_put(txn, sums, &skv, &sv, MDBX_UPSERT);
  }
  if (mdbx_txn_commit_ex(txn, nullptr) != MDBX_SUCCESS) {
    state.SkipWithError("sums not written");
    return 0;
  }
  return sums;
}

// Drops the sums table after a case: the other raw rows (the backup's copy
// above all) see the store as they always did.
void dropSums(MDBX_dbi sums) {
  MDBX_txn* txn = nullptr;
  if (mdbx_txn_begin_ex(world().raw.env(), nullptr, MDBX_TXN_READWRITE, &txn, nullptr) != MDBX_SUCCESS)
    return;
  if (mdbx_drop(txn, sums, true) == MDBX_SUCCESS) {
    mdbx_txn_commit_ex(txn, nullptr);
  } else {
    mdbx_txn_abort(txn);
  }
}

// getBest, then the table's last-change id (which tells whether a program
// that keeps no sums wrote it last), the sum's lookup and the comparison.
void getSummed(benchmark::State& state) {
  RawStore& raw = world().raw;
  if (raw.env() == nullptr) return state.SkipWithError("the raw store is not open");
  const MDBX_dbi sums = sumsTable(state);
  if (sums == 0) return;
  RawReader reader(raw.env());
  SumKey sk;
  uint64_t mismatches = 0;
  eachRead(
      state,
      [&](const char* key, ConfigBuffer* out) {
        MDBX_txn* txn = reader.renew();
        if (txn == nullptr) return false;
        MDBX_val k{const_cast<char*>(key), std::strlen(key)};
        MDBX_val v, s;
        MDBX_stat stat;
        sk.set(key);
        MDBX_val skv = sk.val();
        bool found = mdbx_get(txn, raw.dbi(), &k, &v) == MDBX_SUCCESS;
        if (found && mdbx_dbi_stat(txn, raw.dbi(), &stat, sizeof stat) == MDBX_SUCCESS &&
            mdbx_get(txn, sums, &skv, &s) == MDBX_SUCCESS && s.iov_len == sizeof(uint32_t)) {
          uint32_t stored;
          std::memcpy(&stored, s.iov_base, sizeof stored);
          if (stored != sumOf(v.iov_base, v.iov_len)) ++mismatches;
        }
        found = found && copyOut(v, out);
        reader.reset();
        return found;
      },
      "get failed");
  state.counters["mismatches"] = static_cast<double>(mismatches);
  dropSums(sums);
}

bool putWithSum(MDBX_txn* txn, MDBX_dbi data, MDBX_dbi sums, SumKey* sk, const char* key, const char* value) {
  MDBX_val k{const_cast<char*>(key), std::strlen(key)};
  MDBX_val v{const_cast<char*>(value), std::strlen(value)};
  uint32_t sum = sumOf(value, v.iov_len);
  sk->set(key);
  MDBX_val skv = sk->val();
  MDBX_val sv{&sum, sizeof sum};
  return mdbx_put(txn, data, &k, &v, MDBX_UPSERT) == MDBX_SUCCESS &&
         mdbx_put(txn, sums, &skv, &sv, MDBX_UPSERT) == MDBX_SUCCESS;
}

// The table's marker: the id of this commit, which the readers compare with
// the table's own last-change id.
bool putMarker(MDBX_txn* txn, MDBX_dbi sums) {
  uint64_t id = mdbx_txn_id(txn);
  char name[] = "\0bench";
  MDBX_val mk{name, sizeof name - 1};
  MDBX_val mv{&id, sizeof id};
  return mdbx_put(txn, sums, &mk, &mv, MDBX_UPSERT) == MDBX_SUCCESS;
}

void setImmediateSummed(benchmark::State& state) {
  RawStore& raw = world().raw;
  if (raw.env() == nullptr) return state.SkipWithError("the raw store is not open");
  const MDBX_dbi sums = sumsTable(state);
  if (sums == 0) return;
  SumKey sk;
  eachNewValue(
      state,
      [&](const char* key, const char* value) {
        return inWriteTxn(raw.env(), [&](MDBX_txn* txn) {
          return putWithSum(txn, raw.dbi(), sums, &sk, key, value) && putMarker(txn, sums);
        });
      },
      rawReadsBack, "put failed");
  dropSums(sums);
}

void flushSummed(benchmark::State& state) {
  RawStore& raw = world().raw;
  if (raw.env() == nullptr) return state.SkipWithError("the raw store is not open");
  const MDBX_dbi sums = sumsTable(state);
  if (sums == 0) return;
  SumKey sk;
  eachStampedBatch(
      state, world().flushBatches,
      [&](const PairBatch& batch) {
        return inWriteTxn(raw.env(), [&](MDBX_txn* txn) {
          bool good = putMarker(txn, sums);
          for (const auto& pair : batch.pairs)
            good = good && putWithSum(txn, raw.dbi(), sums, &sk, pair.first, pair.second);
          return good;
        });
      },
      rawReadsBack, "batch write failed");
  dropSums(sums);
}

// The cheaper form: one digest per table, the exclusive-or of a checksum of
// every (key, value) pair, kept up to date by each write (the value it
// replaces is read first, from the page the put then changes) and compared
// only by a check that reads the whole table (the backup's): reads cost
// nothing more, but a read of a changed value still answers it.
uint64_t pairSum(const MDBX_val& k, const MDBX_val& v) {
  const uint32_t a = checksum(0, k.iov_base, k.iov_len);
  return (static_cast<uint64_t>(a) << 32) | checksum(a, v.iov_base, v.iov_len);
}

// Puts value under key through cursor (bound to the data table) and folds
// the change into *digest: the cursor's one descent finds the value replaced
// and then replaces it.
bool putFolding(MDBX_cursor* cursor, const char* key, const char* value, uint64_t* digest) {
  MDBX_val k{const_cast<char*>(key), std::strlen(key)};
  MDBX_val old;
  MDBX_val v{const_cast<char*>(value), std::strlen(value)};
  *digest ^= pairSum(k, v);
  if (mdbx_cursor_get(cursor, &k, &old, MDBX_SET_KEY) == MDBX_SUCCESS) {
    *digest ^= pairSum(k, old);
    return mdbx_cursor_put(cursor, &k, &v, MDBX_CURRENT) == MDBX_SUCCESS;
  }
  return mdbx_cursor_put(cursor, &k, &v, MDBX_UPSERT) == MDBX_SUCCESS;
}

// Reads the table's digest entry, lets fold change it, writes it back with
// this commit's id (the marker readers compare with the table's last change).
template <typename Fold>
bool withDigest(MDBX_txn* txn, MDBX_dbi sums, Fold fold) {
  char name[] = "\0bench";
  MDBX_val mk{name, sizeof name - 1};
  MDBX_val mv;
  uint64_t entry[2] = {0, 0};
  if (mdbx_get(txn, sums, &mk, &mv) == MDBX_SUCCESS && mv.iov_len == sizeof entry)
    std::memcpy(entry, mv.iov_base, sizeof entry);
  if (!fold(&entry[0])) return false;
  entry[1] = mdbx_txn_id(txn);
  MDBX_val nv{entry, sizeof entry};
  return mdbx_put(txn, sums, &mk, &nv, MDBX_UPSERT) == MDBX_SUCCESS;
}

MDBX_dbi digestTable(benchmark::State& state) {
  MDBX_txn* txn = nullptr;
  MDBX_dbi sums = 0;
  if (mdbx_txn_begin_ex(world().raw.env(), nullptr, MDBX_TXN_READWRITE, &txn, nullptr) != MDBX_SUCCESS ||
      mdbx_dbi_open(txn, kSumsTable, MDBX_CREATE, &sums) != MDBX_SUCCESS ||
      mdbx_txn_commit_ex(txn, nullptr) != MDBX_SUCCESS) {
    state.SkipWithError("digest table not opened");
    return 0;
  }
  return sums;
}

void setImmediateDigest(benchmark::State& state) {
  RawStore& raw = world().raw;
  if (raw.env() == nullptr) return state.SkipWithError("the raw store is not open");
  const MDBX_dbi sums = digestTable(state);
  if (sums == 0) return;
  eachNewValue(
      state,
      [&](const char* key, const char* value) {
        return inWriteTxn(raw.env(), [&](MDBX_txn* txn) {
          const DataCursor data(txn);
          return data.cursor != nullptr &&
                 withDigest(txn, sums, [&](uint64_t* d) { return putFolding(data.cursor, key, value, d); });
        });
      },
      rawReadsBack, "put failed");
  dropSums(sums);
}

void flushDigest(benchmark::State& state) {
  RawStore& raw = world().raw;
  if (raw.env() == nullptr) return state.SkipWithError("the raw store is not open");
  const MDBX_dbi sums = digestTable(state);
  if (sums == 0) return;
  eachStampedBatch(
      state, world().flushBatches,
      [&](const PairBatch& batch) {
        return inWriteTxn(raw.env(), [&](MDBX_txn* txn) {
          const DataCursor data(txn);
          return data.cursor != nullptr && withDigest(txn, sums, [&](uint64_t* d) {
                   for (const auto& pair : batch.pairs)
                     if (!putFolding(data.cursor, pair.first, pair.second, d)) return false;
                   return true;
                 });
        });
      },
      rawReadsBack, "batch write failed");
  dropSums(sums);
}

}  // namespace

void registerSummedCases() {
  addCase("get/raw_summed", getSummed);
  addCase("set_immediate/raw_summed", setImmediateSummed);
  addCase("flush10k/raw_summed", flushSummed);
  addCase("set_immediate/raw_digest", setImmediateDigest);
  addCase("flush10k/raw_digest", flushDigest);
}

}  // namespace bench
