// KMdEnv: one engine environment (one database folder holding "mdbx.dat"
// and "mdbx.lck"), opened for shared use by the suite's processes. Fixes
// every engine parameter: map geometry, reader and table limits, open
// flags, file mode. Owned by KMdDb alone; transactions hold a plain pointer.
//
// Transaction counters: a thread begins a read-only transaction only while
// it holds none through this environment, a read-write one only while no
// thread holds a read-write one. The calling thread's counts live in a fixed
// thread-local table of plain values (no lock on the read path, and nothing
// to destroy: a store that a host keeps in a static object still counts its
// last transactions while the static destructors run, after the thread's
// other thread-local objects are gone); the number of open read-write
// transactions is one atomic.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include <mdbx.h>

#include "util/mutex.h"
#include "util/thread_annotations.h"
#include "util/use_gate.h"

namespace zebsdk {

class KMdReadCache;
class KMdReadOnlyTxn;
class KMdReadWriteTxn;

class KMdEnv {
 public:
  static constexpr int32_t kMinDbSize = 33554432;   // 32 MiB
  static constexpr int32_t kMaxDbSize = 234881024;  // 224 MiB

  KMdEnv();
  ~KMdEnv();
  KMdEnv(const KMdEnv&) = delete;
  KMdEnv& operator=(const KMdEnv&) = delete;

  // Creates and configures the engine environment; runs only while no
  // engine handle exists (a handle once created stays until closeEnv).
  [[nodiscard]] bool prepareEnv();
  // Clamps size to 32..224 MiB and applies it as the map's upper size (or
  // stores it for prepareEnv while there is no handle).
  bool setDbSize(int32_t size);
  // The process-wide lock-file mode, set before every open.
  static void setLockFileMode(uint32_t mode);
  static uint32_t lockFileMode();
  // Prepares and opens the directory path (UTF-8). A null path logs "path
  // is empty" and changes nothing.
  [[nodiscard]] bool openEnv(const char* path);
  void closeEnv();

  bool isOpened() const { return opened_ && handle_ != nullptr; }
  // A read-only view: a copy served while another process's recovery of the
  // store cannot be waited for, opened by the engine read only (set before
  // openEnv). Reads work; every write is refused with "recovery in progress"
  // before it begins.
  void setReadOnlyView(bool view) { readOnlyView_.store(view, std::memory_order_relaxed); }
  bool isReadOnlyView() const { return readOnlyView_.load(std::memory_order_relaxed); }
  // A write on a read-only view: logs "recovery in progress" with the
  // folder, records kViewWriteRefused as the thread's error and gives it.
  static constexpr int kViewWriteRefused = static_cast<int>(std::errc::read_only_file_system);
  int refuseWrite() const;
  // The open's result when another process held the engine's lock file
  // exclusively past the wait (kmd_env.cpp): the engine would have waited
  // for it without a bound.
  static constexpr int kEngineLockBusy = MDBX_BUSY;
  // False when another process still holds the engine's lock file in folder
  // exclusively after wait (the engine's set-up of a first open takes
  // milliseconds; a holder stopped there would hold every later open for
  // good, since the engine's own open waits for it without a bound).
  static bool engineLockComesFree(const char* folder, std::chrono::milliseconds wait);
  int32_t openResult() const { return openResult_; }
  MDBX_env* handle() const { return handle_; }
  int32_t dbSizeUpper() const { return dbSizeUpper_.load(std::memory_order_relaxed); }
  // Raises the upper size to the largest allowed; false when it is there
  // already or the engine refuses. Must not run while this thread holds a
  // write transaction.
  bool raiseToMaxSize();

  // Run before every write transaction begins, so a full disk fails the
  // write before the engine touches a page of its map: gives the data file
  // disk blocks for its current size plus a headroom of at least two growth
  // steps (renewed whenever the file's size changed) and at least extra
  // bytes more. 0, or the system's code when the blocks cannot be had.
  [[nodiscard]] int reserveSpace(uint64_t extra = 0);
  // Inside this thread's own write transaction txn: raises the map's upper
  // size to the largest allowed when the data file is near its upper size
  // or a write of this environment filled the map. Growing inside the
  // transaction takes no writer lock, so it never waits for another process.
  void growInsideTxn(MDBX_txn* txn);
  // A put, removal or commit answered MDBX_MAP_FULL: the next write
  // transaction grows the map. False when it is at its largest already.
  bool noteMapFull();

  // An engine call answered one of the engine's corruption codes in table:
  // the first one logs a line with the code and the table and marks the
  // store for recovery at the next start (kmd_damage.h); later ones only
  // count. Other codes do nothing.
  void noteCorruption(int rc, const std::string& table);
  bool damageNoted() const { return damageNoted_.load(std::memory_order_relaxed); }
  // Whether the full damage scan ran (or is running) on this environment;
  // the first call gives false and claims it.
  bool claimDamageScan() { return scanClaimed_.exchange(true, std::memory_order_relaxed); }
  // A thread of the engine (a copy that can never end) still uses the
  // handle: closeEnv leaves it open, to the process's end.
  void keepEngineHandleAtClose() { keepHandle_.store(true, std::memory_order_relaxed); }

  // The engine's limits for this environment's page size; the value limit
  // is also held below the store's largest size. 0 while not opened.
  size_t maxKeySize() const { return maxKeySize_; }
  size_t maxValueSize() const { return maxValueSize_; }
  // The gate of the operations on this environment (its owner's, kmd_db.h),
  // null for an environment used on its own. The engine frees a table
  // handle for the whole process at once, while any transaction of another
  // thread may be reading it: a handle is closed only inside an exclusive
  // section of this gate, held at most kHandleCloseWait.
  void setUseGate(zebutil::UseGate* gate) { gate_ = gate; }
  zebutil::UseGate* useGate() const { return gate_; }
  static constexpr std::chrono::milliseconds kHandleCloseWait{5000};
  // The folder given to the last openEnv.
  const std::string& path() const { return path_; }
  // The calling thread's counts through this environment: an entry of the
  // thread's table, which lives as long as the thread, static destructors
  // included. An entry exists while one of its counts is above zero.
  struct ThreadCounts {
    uint64_t envId;  // 0: a free entry
    uint32_t reads;
    uint32_t writes;
  };
  // The entry of the calling thread for this environment, made when create
  // is true and missing; null when there is none (or, with create, when the
  // thread is inside kThreadEnvSlots environments at once already).
  static constexpr size_t kThreadEnvSlots = 16;
  ThreadCounts* threadCounts(bool create) const;
  // Frees an entry whose counts are both zero.
  static void releaseIfIdle(ThreadCounts* counts) {
    if (counts->reads == 0 && counts->writes == 0) counts->envId = 0;
  }
  uint64_t id() const { return id_; }

  // The calling thread's counts through this environment.
  uint32_t readTxnCount() const;
  uint32_t writeTxnCount() const;
  void addReadTxn();
  void removeReadTxn();
  void addWriteTxn();
  void removeWriteTxn();
  // True while no thread holds a read-write transaction through this
  // environment.
  bool noWriteTxn() const;

  // Each begins the transaction (read-only / MDBX_TXN_TRY) and returns the
  // object also when the begin failed.
  std::unique_ptr<KMdReadOnlyTxn> createReadOnlyTxn();
  std::unique_ptr<KMdReadWriteTxn> createReadWriteTxn();

  // Clamps as setDbSize does.
  static int32_t clampDbSize(int32_t size);

  // The read cache of this open environment (kmd_read_cache.h), null while
  // closed or when the process runs without one: the environment variable
  // ZEBSDK_READ_CACHE set to 0 at the open turns it off (for measuring the
  // engine's road and for diagnosis).
  KMdReadCache* readCache() const { return cache_.get(); }
  // The id of the store's most recent committed transaction, by any process,
  // read from the engine's meta pages without a transaction; 0 when the
  // engine cannot tell.
  uint64_t recentTxnid() const;
  // Every write path of this process ends here after a commit.
  void afterCommit();
  // Tells watchers of any process that a commit returned (see util/change_signal.h).
  void signalCommit() const;

  // Parked reads: when a thread's read-only transaction ends it is reset
  // (its snapshot let go, so it holds back no page of the store and no
  // writer of any process) and kept, and the thread's next read renews it:
  // the engine's own way of repeating reads, without making and freeing a
  // transaction each time. A thread keeps one, for the environment it read
  // last; at most kMaxParkedReads per open, all freed by closeEnv. Like
  // every transaction they must not outlive the open (close runs while no
  // read of this environment does).
  static constexpr size_t kMaxParkedReads = 32;
  struct ParkedRead;
  // This thread's parked transaction here, renewed (a fresh snapshot); null
  // when it has none or the engine refused the renewal.
  MDBX_txn* renewParkedRead();
  // Resets txn (a read-only transaction of this environment without a
  // parent) and keeps it for this thread; false when it cannot be kept,
  // and the caller ends it as usual.
  bool parkRead(MDBX_txn* txn) noexcept;

 private:
  bool applyGeometry(int32_t clamped);
  // The engine's open of path, with the lock file's blocks reserved first
  // and the map written through only where that is safe.
  int openEngine(const char* path);
  // Ends every parked transaction; before the engine's close.
  void freeParkedReads();

  bool opened_ = false;
  int32_t openResult_ = 0;
  MDBX_env* handle_ = nullptr;
  // Identifies this environment in the threads' counter tables (addresses
  // are reused after destruction, ids never are).
  const uint64_t id_;
  // Read-write transactions open through this environment, all threads.
  // Relaxed: a stale answer only lets two threads try the engine's writer
  // lock together, which MDBX_TXN_TRY then decides.
  std::atomic<uint32_t> openWriteTxns_{0};
  std::atomic<int32_t> dbSizeUpper_{0};
  std::string path_;
  size_t maxKeySize_ = 0;
  size_t maxValueSize_ = 0;
  std::unique_ptr<KMdReadCache> cache_;
  // Numbers each successful open (0 while closed), so that a thread's
  // parked transaction of an earlier open is never taken for this one.
  std::atomic<uint64_t> openId_{0};
  zebutil::Mutex parkedLock_;
  std::vector<std::unique_ptr<ParkedRead>> parked_ ZEB_GUARDED_BY(parkedLock_);
  // Space reservation and growth: the file size the last reservation was
  // made for, the end it reserved up to, and the engine's upper size then.
  zebutil::Mutex spaceLock_;
  int64_t reservedForSize_ ZEB_GUARDED_BY(spaceLock_) = -1;
  uint64_t reservedEnd_ ZEB_GUARDED_BY(spaceLock_) = 0;
  uint64_t engineUpper_ ZEB_GUARDED_BY(spaceLock_) = 0;
  uint64_t headroom_ ZEB_GUARDED_BY(spaceLock_) = 0;
  // The engine refused to grow at this size.
  int64_t growRefusedForSize_ ZEB_GUARDED_BY(spaceLock_) = -1;
  std::atomic<bool> growWanted_{false};
  std::atomic<bool> readOnlyView_{false};
  bool mapWrites_ = true;  // pages go out through the writable map
  std::atomic<bool> damageNoted_{false};
  std::atomic<bool> scanClaimed_{false};
  std::atomic<bool> keepHandle_{false};
  zebutil::UseGate* gate_ = nullptr;
};

}  // namespace zebsdk
