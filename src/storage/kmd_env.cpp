#include "storage/kmd_env.h"
#include "storage/engine_files.h"
#include "util/file_in_use.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>
#include <type_traits>
#include <vector>

#include "env/zeb_env.h"
#include "storage/engine_path.h"
#include "storage/kmd_damage.h"
#include "storage/kmd_error.h"
#include "storage/kmd_read_cache.h"
#include "storage/kmd_txn.h"
#include "storage/table_limits.h"
#include "util/change_signal.h"
#include "util/safe_file.h"
#include "util/zebutil.h"
#include "util/zebutil_space.h"

namespace zebsdk {

namespace {

// The engine's lock-file switch: process-wide, written before each open.
std::atomic<uint32_t> gLockFileMode{0};
std::atomic<uint64_t> gNextEnvId{1};
std::atomic<uint64_t> gNextOpenId{1};

// Not constexpr: the Windows headers define the flag operators without it.
const MDBX_env_flags_t kOpenFlags = MDBX_ACCEDE | MDBX_WRITEMAP;
// Where a page written through the map could meet a full disk with SIGBUS
// (mapWritesSafe): the engine writes its pages with pwrite instead, so a
// full disk fails the commit with an error code. Processes of both kinds
// share one store.
const MDBX_env_flags_t kOpenFlagsWithoutMap = MDBX_ACCEDE;
// A read-only view (kmd_env.h).
const MDBX_env_flags_t kOpenFlagsReadOnly = MDBX_ACCEDE | MDBX_RDONLY;
// Disk blocks reserved for the engine's lock file before its open: the
// engine maps it writable and grows it with a size change alone, so on a
// full disk its first touch of a page would kill the process. Its size for
// the store's readers is well under this.
constexpr uint64_t kLockFileReserve = 256u << 10;
constexpr mdbx_mode_t kFileMode = 0640;
constexpr int kMaxReaders = 256;
constexpr int kNotADirectory = static_cast<int>(std::errc::not_a_directory);
// Disk blocks reserved ahead of the data file's end: at least two of the
// engine's growth steps, and never less than this.
constexpr uint64_t kMinHeadroom = 4u << 20;
// How long an open that holds the folder's open lock waits for another
// process that holds the engine's lock file exclusively (kmd_db.cpp asks
// before it takes the open lock; this catches one that came in between).
constexpr auto kEngineLockWait = std::chrono::milliseconds(200);

// The calling thread's transaction counts, one entry per environment the
// thread is inside (usually none or one). Plain values only: the table is
// never destroyed, so it serves the thread until its very end, the static
// destructors of the main thread included (a thread_local object with a
// destructor would be gone by then).
struct ThreadTable {
  uint32_t used;  // entries [0, used) have ever been taken
  KMdEnv::ThreadCounts slots[KMdEnv::kThreadEnvSlots];
  // The thread's place for its parked read, valid while parkedOpen is the
  // open that made it (the environment owns the place).
  uint64_t parkedOpen;
  KMdEnv::ParkedRead* parked;
};
thread_local ThreadTable tTable;

// The calling thread's table. Out of line on purpose: from a shared library
// every use of a thread-local variable may cost a call into the dynamic
// linker, and compilers do not always reuse the address within a loop.
#if defined(__GNUC__)
__attribute__((noinline))
#endif
ThreadTable*
threadTable() {
  return &tTable;
}

}  // namespace

// One thread's parked transaction: taken by that thread's reads, and by
// closeEnv, one exchange each, so that exactly one of them ends it.
struct KMdEnv::ParkedRead {
  std::atomic<MDBX_txn*> txn{nullptr};
};

static bool readCacheWanted() {
  const char* setting = std::getenv("ZEBSDK_READ_CACHE");
  return setting == nullptr || std::strcmp(setting, "0") != 0;
}

KMdEnv::KMdEnv() : id_(gNextEnvId.fetch_add(1, std::memory_order_relaxed)) {}

KMdEnv::~KMdEnv() {
  closeEnv();
}

int32_t KMdEnv::clampDbSize(int32_t size) {
  if (size < kMinDbSize) return kMinDbSize;
  return std::min(size, kMaxDbSize);
}

bool KMdEnv::applyGeometry(int32_t clamped) {
  const int rc = engineSetUpperSize(handle_, clamped);
  if (rc != MDBX_SUCCESS) {
    reportEngineError("KMdEnv::setDbSize", __LINE__, "mdbx_env_set_geometry()", rc);
    return false;
  }
  dbSizeUpper_.store(clamped, std::memory_order_relaxed);
  return true;
}

bool KMdEnv::setDbSize(int32_t size) {
  const int32_t clamped = clampDbSize(size);
  if (handle_ == nullptr) {
    dbSizeUpper_.store(clamped, std::memory_order_relaxed);
    return true;
  }
  return applyGeometry(clamped);
}

void KMdEnv::setLockFileMode(uint32_t mode) {
  gLockFileMode.store(mode, std::memory_order_relaxed);
  engineApplyLockFileMode(mode);
}

uint32_t KMdEnv::lockFileMode() {
  return gLockFileMode.load(std::memory_order_relaxed);
}

bool KMdEnv::prepareEnv() {
  if (handle_ != nullptr) return true;
  MDBX_env* env = nullptr;
  int rc = mdbx_env_create(&env);
  if (rc != MDBX_SUCCESS || env == nullptr) {
    reportEngineError("KMdEnv::prepareEnv", __LINE__, "mdbx_env_create failed, rc=", rc);
    return false;
  }
  handle_ = env;
  rc = mdbx_env_set_userctx(handle_, this);
  if (rc != MDBX_SUCCESS) {
    reportEngineError("KMdEnv::prepareEnv", __LINE__, "mdbx_env_set_userctx()", rc);
    return false;
  }
  if (!applyGeometry(clampDbSize(dbSizeUpper()))) return false;
  rc = mdbx_env_set_option(handle_, MDBX_opt_max_readers, kMaxReaders);
  if (rc != MDBX_SUCCESS) {
    reportEngineError("KMdEnv::prepareEnv", __LINE__, "mdbx_env_set_maxreaders()", rc);
    return false;
  }
  rc = mdbx_env_set_option(handle_, MDBX_opt_max_db, kTableHandles);
  if (rc != MDBX_SUCCESS) {
    reportEngineError("KMdEnv::prepareEnv", __LINE__, "mdbx_env_set_maxdbs()", rc);
    return false;
  }
  return true;
}

namespace {

// A data file too short for the engine's meta pages is one the engine would
// silently initialise as a new, empty database when it finds itself alone,
// so the open would "succeed" and recovery from a backup would never run.
// Such a file is damaged: refuse it. A file being created by another process
// at this moment passes these sizes within milliseconds, so a short file is
// watched briefly before it counts as damaged. An empty file is left to the
// engine: the opening sequence handles a missing or empty data file itself.
bool hasTruncatedDataFile(const char* folder) {
  const std::string dataFile = std::string(folder) + zebutil::pathSeparator() + kEngineDataFile;
  const uint64_t minimum = 3ull * static_cast<uint64_t>(mdbx_default_pagesize());
  for (int attempt = 0; attempt < 20; ++attempt) {
    const uint64_t size = zebutil::getFileSize(dataFile.c_str());
    if (size == 0 || size >= minimum) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace

bool KMdEnv::engineLockComesFree(const char* folder, std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (zebutil::isEngineLockHeldExclusively(folder, kEngineLockFile)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

bool KMdEnv::raiseToMaxSize() {
  if (dbSizeUpper() >= kMaxDbSize) return false;
  return setDbSize(kMaxDbSize);
}

namespace {

// The engine's file handle as the platform layer's: a descriptor on POSIX,
// a HANDLE on Windows.
template <typename Handle>
zebutil::FileHandle toFileHandle(Handle handle) {
  if constexpr (std::is_pointer_v<Handle>) {
    return reinterpret_cast<zebutil::FileHandle>(handle);
  } else {
    return static_cast<zebutil::FileHandle>(handle);
  }
}

}  // namespace

int KMdEnv::reserveSpace(uint64_t extra) {
  if (!isOpened()) return 0;
  mdbx_filehandle_t fd;
  if (mdbx_env_get_fd(handle_, &fd) != MDBX_SUCCESS) return 0;
  const int64_t size = zebutil::openFileSize(toFileHandle(fd));
  if (size < 0) return 0;  // cannot tell: the engine's own checks stay
  zebutil::MutexLock lock(spaceLock_);
  if (size != reservedForSize_) {
    // Another process (or the last commit) grew or shrank the file: learn the
    // engine's growth step and upper size again.
    MDBX_envinfo info{};
    if (mdbx_env_info_ex(handle_, nullptr, &info, sizeof(info)) == MDBX_SUCCESS) {
      engineUpper_ = info.mi_geo.upper;
      headroom_ = std::max<uint64_t>(2 * info.mi_geo.grow, kMinHeadroom);
    } else if (headroom_ == 0) {
      headroom_ = kMinHeadroom;
    }
  }
  const uint64_t current = static_cast<uint64_t>(size);
  const uint64_t want = current + headroom_ + extra;
  if (size == reservedForSize_ && want <= reservedEnd_) return 0;
  // Never past the store's largest size: the file cannot grow beyond it.
  const uint64_t end = std::min(want, std::max(current, static_cast<uint64_t>(kMaxDbSize)));
  const int rc = zebutil::reserveFileBlocks(toFileHandle(fd), end);
  if (rc != 0) {
    reservedForSize_ = -1;
    reservedEnd_ = 0;
    return rc;
  }
  reservedForSize_ = size;
  reservedEnd_ = end;
  return 0;
}

void KMdEnv::growInsideTxn(MDBX_txn* txn) {
  if (txn == nullptr || !isOpened()) return;
  const bool wanted = growWanted_.exchange(false, std::memory_order_relaxed);
  int64_t size = -1;
  {
    zebutil::MutexLock lock(spaceLock_);
    size = reservedForSize_;
    const bool nearFull =
        size >= 0 && engineUpper_ > 0 && static_cast<uint64_t>(size) + headroom_ > engineUpper_;
    const bool mayGrow =
        engineMapCanGrow() && engineUpper_ < static_cast<uint64_t>(kMaxDbSize) && growRefusedForSize_ != size;
    if (!wanted && !(nearFull && mayGrow)) return;
  }
  const int rc = mdbx_env_set_geometry(handle_, -1, -1, kMaxDbSize, -1, -1, -1);
  bool firstRefusal = false;
  {
    zebutil::MutexLock lock(spaceLock_);
    if (rc == MDBX_SUCCESS) {
      engineUpper_ = kMaxDbSize;
      dbSizeUpper_.store(kMaxDbSize, std::memory_order_relaxed);
      return;
    }
    // Tried again once the file's size changed, not on every write.
    firstRefusal = growRefusedForSize_ != size;
    growRefusedForSize_ = size;
  }
  // Logged outside the lock: the host's log callback may call back or throw.
  if (firstRefusal) {
    logStorageError("KMdEnv::growInsideTxn", __LINE__,
                    errorText("mdbx_env_set_geometry()", static_cast<uint32_t>(rc)), false);
  }
}

int KMdEnv::refuseWrite() const {
  recordError("KMdEnv::refuseWrite", __LINE__, static_cast<uint32_t>(kViewWriteRefused));
  ZEBEnv::logError("KMdEnv::refuseWrite", __LINE__,
                   "write refused: recovery in progress, this process reads a copy of the store, path=%s",
                   path_.c_str());
  return kViewWriteRefused;
}

void KMdEnv::noteCorruption(int rc, const std::string& table) {
  if (!isCorruptionCode(rc)) return;
  if (damageNoted_.exchange(true, std::memory_order_relaxed)) return;
  const bool marked = writeDamageMark(path_, rc, table);
  ZEBEnv::logError("KMdEnv::noteCorruption", __LINE__,
                   "store damaged: rc=%d (%s) in sub-database '%s' of %s; %s", rc, mdbx_strerror(rc),
                   table.c_str(), path_.c_str(),
                   marked ? "marked for recovery from its backups at the next start"
                          : "the damage mark could not be written");
}

bool KMdEnv::noteMapFull() {
  if (!isOpened()) return false;
  MDBX_envinfo info{};
  if (mdbx_env_info_ex(handle_, nullptr, &info, sizeof(info)) != MDBX_SUCCESS) return false;
  if (info.mi_geo.upper >= static_cast<uint64_t>(kMaxDbSize)) return false;
  growWanted_.store(true, std::memory_order_relaxed);
  return true;
}

int KMdEnv::openEngine(const char* path) {
  const std::string lockFile = std::string(path) + zebutil::pathSeparator() + kEngineLockFile;
  const int reserved = zebutil::reserveFileBlocksAt(lockFile.c_str(), kLockFileReserve, kFileMode);
  // A lock file in use for a while has its blocks: the engine sizes it for
  // the same readers again, and the open goes on even on a full disk.
  if (reserved != 0 && zebutil::isNoSpaceError(reserved) && !zebutil::hasBlocksForItsSize(lockFile.c_str())) {
    recordError("KMdEnv::openEnvW", __LINE__, static_cast<uint32_t>(reserved));
    ZEBEnv::logError("KMdEnv::openEnvW", __LINE__,
                     "no disk space for the store's lock file, open refused: errno=%d, path=%s", reserved,
                     path);
    return reserved;
  }
  // A view changes nothing in the files; the lock file is still needed (and
  // reserved above), since it shares the engine's reader table.
  if (isReadOnlyView()) return engineEnvOpen(handle_, path, kOpenFlagsReadOnly, kFileMode);
  mapWrites_ = zebutil::mapWritesSafe(path);
  if (!mapWrites_) {
    // A data file the engine is about to create (or found empty) is made
    // here, where the platform layer can make it rewrite in place on a
    // copy-on-write file system: the blocks reserved ahead of each write then
    // serve its rewrites too, and a full disk fails the write before its
    // commit (a commit that fails mid-way leaves the engine's handle unusable
    // until the next open).
    const std::string dataFile = std::string(path) + zebutil::pathSeparator() + kEngineDataFile;
    if (zebutil::getFileSize(dataFile.c_str()) == 0) {
      static_cast<void>(zebutil::reserveFileBlocksAt(dataFile.c_str(), 0, kFileMode));
    }
    ZEBEnv::logInfo("KMdEnv::openEnvW", __LINE__, "%s: pages written without the map, path=%s",
                    zebutil::fileSystemName(path).c_str(), path);
  }
  return engineEnvOpen(handle_, path, mapWrites_ ? kOpenFlags : kOpenFlagsWithoutMap, kFileMode);
}

bool KMdEnv::openEnv(const char* path) {
  if (path == nullptr) {
    logStorageError("KMdEnv::openEnvW", __LINE__, "path is empty", false);
    return false;
  }
  if (!prepareEnv() || handle_ == nullptr) {
    opened_ = false;
    return false;
  }
  // The engine would take an existing file for the data file itself
  // (overwriting whatever it holds): only a folder is a database.
  int rc = kNotADirectory;
  std::string refused;
  if (!zebutil::trustEngineFolder(path, {kEngineDataFile, kEngineLockFile}, &refused)) {
    // The engine creates and opens its files there without refusing links:
    // a folder someone else can steer is never handed to it.
    logStorageError("KMdEnv::openEnvW", __LINE__, "store folder refused: " + refused, false);
    rc = static_cast<int>(std::errc::permission_denied);
  } else if (!zebutil::isFileExist(path)) {
    if (hasTruncatedDataFile(path)) {
      rc = MDBX_CORRUPTED;
    } else if (!engineLockComesFree(path, kEngineLockWait)) {
      rc = kEngineLockBusy;
      ZEBEnv::logError("KMdEnv::openEnvW", __LINE__,
                       "another process holds the store's engine lock after %lld ms (stopped in its open?), "
                       "open refused, path=%s",
                       static_cast<long long>(kEngineLockWait.count()), path);
    } else {
      // The folder is trusted now (this user's, closed to others): the lock
      // and data files made for the reservations below cannot be planted.
      rc = openEngine(path);
    }
  }
  openResult_ = rc;
  path_ = path;
  if (rc == MDBX_SUCCESS) {
    opened_ = true;
    const intptr_t maxKey = mdbx_env_get_maxkeysize_ex(handle_, MDBX_DB_DEFAULTS);
    const intptr_t maxValue = mdbx_env_get_maxvalsize_ex(handle_, MDBX_DB_DEFAULTS);
    maxKeySize_ = maxKey > 0 ? static_cast<size_t>(maxKey) : 0;
    maxValueSize_ =
        maxValue > 0 ? std::min(static_cast<size_t>(maxValue), static_cast<size_t>(kMaxDbSize)) : 0;
    cache_.reset(readCacheWanted() ? new KMdReadCache() : nullptr);
    openId_.store(gNextOpenId.fetch_add(1, std::memory_order_relaxed), std::memory_order_relaxed);
    return true;
  }
  reportEngineError("KMdEnv::openEnvW", __LINE__, "mdbx_env_open()", rc);
  opened_ = false;
  return false;
}

void KMdEnv::closeEnv() {
  cache_.reset();
  if (handle_ == nullptr) return;
  opened_ = false;
  freeParkedReads();
  if (keepHandle_.load(std::memory_order_relaxed)) {
    ZEBEnv::logError(
        "KMdEnv::closeEnv", __LINE__,
        "the engine's handle stays open: a copy stopped at a damaged page still holds it, path=%s",
        path_.c_str());
    handle_ = nullptr;
    return;
  }
  const int rc = mdbx_env_close_ex(handle_, false);
  if (rc != MDBX_SUCCESS) {
    reportEngineError("KMdEnv::closeEnv", __LINE__, "mdbx_env_close failed: rc=", rc);
  }
  handle_ = nullptr;
}

MDBX_txn* KMdEnv::renewParkedRead() {
  const uint64_t open = openId_.load(std::memory_order_relaxed);
  ThreadTable* table = threadTable();
  if (open == 0 || table->parkedOpen != open) return nullptr;
  MDBX_txn* txn = table->parked->txn.exchange(nullptr, std::memory_order_acquire);
  if (txn == nullptr) return nullptr;
  if (mdbx_txn_renew(txn) == MDBX_SUCCESS) return txn;
  // Left for closeEnv, which tries again; this read begins anew, and that
  // begin reports what the engine says.
  table->parked->txn.store(txn, std::memory_order_release);
  return nullptr;
}

bool KMdEnv::parkRead(MDBX_txn* txn) noexcept {
  const uint64_t open = openId_.load(std::memory_order_relaxed);
  if (open == 0 || txn == nullptr) return false;
  ThreadTable* table = threadTable();
  if (table->parkedOpen != open) {
    zebutil::MutexLock lock(parkedLock_);
    if (parked_.size() >= kMaxParkedReads) return false;
    try {
      parked_.push_back(std::make_unique<ParkedRead>());
    } catch (...) {
      return false;  // no memory: the read ends as it would without parking
    }
    table->parkedOpen = open;
    table->parked = parked_.back().get();
  }
  // Taken by this thread's begin, so empty, unless the read did not come
  // from it (its renewal was refused or skipped).
  if (table->parked->txn.load(std::memory_order_relaxed) != nullptr) return false;
  if (mdbx_txn_reset(txn) != MDBX_SUCCESS) return false;
  table->parked->txn.store(txn, std::memory_order_release);
  return true;
}

void KMdEnv::freeParkedReads() {
  openId_.store(0, std::memory_order_relaxed);
  std::vector<std::unique_ptr<ParkedRead>> parked;
  {
    zebutil::MutexLock lock(parkedLock_);
    parked.swap(parked_);
  }
  for (const auto& place : parked) {
    // The engine frees a reset transaction only once it is renewed (on
    // this thread: a renewal takes the calling thread's reader slot).
    MDBX_txn* txn = place->txn.exchange(nullptr, std::memory_order_acquire);
    if (txn != nullptr && mdbx_txn_renew(txn) == MDBX_SUCCESS) mdbx_txn_abort(txn);
  }
}

KMdEnv::ThreadCounts* KMdEnv::threadCounts(bool create) const {
  ThreadTable* table = threadTable();
  ThreadCounts* free = nullptr;
  for (uint32_t i = 0; i < table->used; ++i) {
    ThreadCounts& c = table->slots[i];
    if (c.envId == id_) return &c;
    if (free == nullptr && c.envId == 0) free = &c;
  }
  if (!create) return nullptr;
  if (free == nullptr) {
    if (table->used == kThreadEnvSlots) return nullptr;
    free = &table->slots[table->used++];
  }
  *free = ThreadCounts{id_, 0, 0};
  return free;
}

uint32_t KMdEnv::readTxnCount() const {
  const ThreadCounts* c = threadCounts(false);
  return c ? c->reads : 0;
}

uint32_t KMdEnv::writeTxnCount() const {
  const ThreadCounts* c = threadCounts(false);
  return c ? c->writes : 0;
}

// The steps below run only for a thread that holds an entry (a begin made
// it); without one they change nothing.
void KMdEnv::addReadTxn() {
  if (ThreadCounts* c = threadCounts(true)) ++c->reads;
}

void KMdEnv::removeReadTxn() {
  if (ThreadCounts* c = threadCounts(false)) {
    --c->reads;
    releaseIfIdle(c);
  }
}

void KMdEnv::addWriteTxn() {
  if (ThreadCounts* c = threadCounts(true)) ++c->writes;
  openWriteTxns_.fetch_add(1, std::memory_order_relaxed);
}

void KMdEnv::removeWriteTxn() {
  if (ThreadCounts* c = threadCounts(false)) {
    --c->writes;
    releaseIfIdle(c);
  }
  openWriteTxns_.fetch_sub(1, std::memory_order_relaxed);
}

bool KMdEnv::noWriteTxn() const {
  return openWriteTxns_.load(std::memory_order_relaxed) == 0;
}

uint64_t KMdEnv::recentTxnid() const {
  if (handle_ == nullptr) return 0;
  // Only the leading part of the record (the engine accepts the shorter
  // sizes of its earlier versions). The engine still reads the whole record
  // once, to compare it with a second read that stays consistent; the short
  // size keeps that second read free of clock reads and counters.
  MDBX_envinfo info;
  if (mdbx_env_info_ex(handle_, nullptr, &info, offsetof(MDBX_envinfo, mi_bootid)) != MDBX_SUCCESS) return 0;
  return info.mi_recent_txnid;
}

void KMdEnv::afterCommit() {
  if (cache_) cache_->clear();
}

void KMdEnv::signalCommit() const {
  zebutil::signalChange(path_.c_str());
}

std::unique_ptr<KMdReadOnlyTxn> KMdEnv::createReadOnlyTxn() {
  auto txn = std::make_unique<KMdReadOnlyTxn>();
  txn->begin(this, nullptr, MDBX_TXN_RDONLY);
  return txn;
}

std::unique_ptr<KMdReadWriteTxn> KMdEnv::createReadWriteTxn() {
  auto txn = std::make_unique<KMdReadWriteTxn>();
  txn->begin(this, nullptr, MDBX_TXN_TRY);
  return txn;
}

}  // namespace zebsdk
