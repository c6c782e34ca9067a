// What value checksums would cost: the raw engine's best pattern with a
// checksum of every value kept beside it, in a table of its own, written in
// the value's transaction and compared on every read. The rows stand next
// to raw_best's in the same interleaved run; their ratio is the cost the
// SDK's engine road would take on (docs/reliability.md, "Values changed on
// disk").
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

uint32_t sumOf(const void* data, size_t length) {
  return static_cast<uint32_t>(crc32_z(0, static_cast<const Bytef*>(data), length));
}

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
        MDBX_txn* txn = nullptr;
        if (mdbx_txn_begin_ex(raw.env(), nullptr, MDBX_TXN_TRY, &txn, nullptr) != MDBX_SUCCESS) return false;
        if (!putWithSum(txn, raw.dbi(), sums, &sk, key, value) || !putMarker(txn, sums)) {
          mdbx_txn_abort(txn);
          return false;
        }
        return mdbx_txn_commit_ex(txn, nullptr) == MDBX_SUCCESS;
      },
      [&raw](const char* key, const char* value) {
        return readsBack([&raw](const char* k, ConfigBuffer* out) { return raw.getPerOp(k, out); }, key,
                         value);
      },
      "put failed");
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
        MDBX_txn* txn = nullptr;
        if (mdbx_txn_begin_ex(raw.env(), nullptr, MDBX_TXN_TRY, &txn, nullptr) != MDBX_SUCCESS) return false;
        bool good = putMarker(txn, sums);
        for (const auto& pair : batch.pairs)
          good = good && putWithSum(txn, raw.dbi(), sums, &sk, pair.first, pair.second);
        if (!good) {
          mdbx_txn_abort(txn);
          return false;
        }
        return mdbx_txn_commit_ex(txn, nullptr) == MDBX_SUCCESS;
      },
      [&raw](const char* key, const char* value) {
        return readsBack([&raw](const char* k, ConfigBuffer* out) { return raw.getPerOp(k, out); }, key,
                         value);
      },
      "batch write failed");
  dropSums(sums);
}

}  // namespace

void registerSummedCases() {
  addCase("get/raw_summed", getSummed);
  addCase("set_immediate/raw_summed", setImmediateSummed);
  addCase("flush10k/raw_summed", flushSummed);
}

}  // namespace bench
