// The test write (the writability probe): proves an opened database writable with a time stamp that
// every process of the same database shares, so that one write a minute is
// enough for all of them.

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <thread>

#include <mdbx.h>

#include "env/perf_scope.h"
#include "env/zeb_env.h"
#include "manager/zeb_db_manager.h"
#include "storage/kdatabase.h"
#include "storage/kmd_db.h"
#include "storage/writability_stamp.h"
#include "util/zebutil.h"
#include "util/zebutil_space.h"

namespace zebsdk {
namespace {

constexpr int64_t kFreshnessMs = 60000;

// A writer that is merely busy (another thread or process in its write
// transaction) does not make the database broken: wait for it a little.
constexpr std::chrono::milliseconds kBusyRetryTotal{300};
constexpr std::chrono::milliseconds kBusyRetryStep{20};

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Signed decimal with leading white space and a sign, stopping at the first
// non-digit. False when no digit follows or the value leaves 64 bits.
bool parseStamp(const char* text, int32_t length, int64_t* out) {
  int32_t i = 0;
  while (i < length && isSpace(text[i])) ++i;
  bool negative = false;
  if (i < length && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i >= length || text[i] < '0' || text[i] > '9') return false;
  // Accumulate towards the negative side, which holds one more value.
  int64_t value = 0;
  const int64_t min = std::numeric_limits<int64_t>::min();
  for (; i < length && text[i] >= '0' && text[i] <= '9'; ++i) {
    const int digit = text[i] - '0';
    if (value < (min + digit) / 10) return false;
    value = value * 10 - digit;
  }
  if (!negative) {
    if (value == min) return false;
    value = -value;
  }
  *out = value;
  return true;
}

bool isFresh(const ConfigBuffer& buffer, int64_t now) {
  int64_t stored = 0;
  if (!buffer.data || buffer.length <= 0 || !parseStamp(buffer.data, buffer.length, &stored)) return false;
  return now > stored && stored > now - kFreshnessMs;
}

enum class StampWrite { Written, Busy, Full, Failed };

// A write refused for want of room (the map, the disk, a file size limit or
// a quota) says the store is full, not that it is damaged.
bool isCapacityCode(int code) {
  if (code == MDBX_MAP_FULL || code == MDBX_TXN_FULL || code == ENOSPC || code == EFBIG) return true;
#if defined(EDQUOT)
  if (code == EDQUOT) return true;
#endif
  // The engine passes the system's own codes on (on Windows its disk-full
  // codes).
  return zebutil::isNoSpaceError(code);
}

// What the test write came to, and the code of its last failure.
struct StampOutcome {
  StampWrite kind;
  int code;
};

StampOutcome writeStamp(KDataBase* db, int64_t now) {
  const std::string text = std::to_string(now);
  const auto deadline = std::chrono::steady_clock::now() + kBusyRetryTotal;
  for (;;) {
    const WriteResult written = db->setValueNow(kStampSubDb, kStampKey, text.c_str());
    if (written.isOk()) return {StampWrite::Written, 0};
    // Refused before the engine was asked (no room to reserve for the
    // store's growth) or by the engine itself: either way the store is full.
    if (written.kind() == WriteResult::Kind::NoSpace || isCapacityCode(written.code())) {
      return {StampWrite::Full, written.code()};
    }
    if (written.kind() != WriteResult::Kind::Busy) return {StampWrite::Failed, written.code()};
    if (std::chrono::steady_clock::now() >= deadline) return {StampWrite::Busy, written.code()};
    std::this_thread::sleep_for(kBusyRetryStep);
  }
}

}  // namespace

bool ZEBDbManager::tryWriteData() {
  PerfScope scope("ZEBDbManager::tryWriteData");
  KDataBase* db = db_.get();
  if (!db) return false;
  // A read-only view takes no write, and stays not writable.
  if (mdDb_ != nullptr && mdDb_->isReadOnlyView()) return false;
  bool committed = false;
  const int64_t now = zebutil::getCurrentTimeMs();
  ConfigBuffer buffer{nullptr, 0};
  bool ok = db->getValue(kStampSubDb, kStampKey, &buffer) && isFresh(buffer, now);
  std::free(buffer.data);
  if (!ok) {
    const StampOutcome outcome = writeStamp(db, now);
    committed = outcome.kind == StampWrite::Written;
    switch (outcome.kind) {
      case StampWrite::Written:
      case StampWrite::Busy:  // a live writer proves the database in use, not broken
        ok = true;
        break;
      case StampWrite::Full: {
        // No restore or switch for a full store: it opens as it is.
        const int32_t count = writeFullCount_.fetch_add(1, std::memory_order_relaxed) + 1;
        ZEBEnv::logError("ZEBDbManager::tryWriteData", __LINE__,
                         "tryWriteDb refused for want of space, code=%d, count=%d, the store stays in use",
                         outcome.code, count);
        ok = true;
        break;
      }
      case StampWrite::Failed: {
        const int32_t count = writeFailCount_.fetch_add(1, std::memory_order_relaxed) + 1;
        ZEBEnv::logError("ZEBDbManager::tryWriteData", __LINE__, "tryWriteDb fail! try times = %d.", count);
        break;
      }
    }
  }
  db->setWriteOk(ok);
  return committed;
}

}  // namespace zebsdk
