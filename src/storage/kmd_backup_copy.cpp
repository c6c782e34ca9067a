#include "storage/kmd_backup_copy.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "storage/engine_handles.h"
#include "storage/engine_path.h"
#include "storage/kmd_damage.h"
#include "storage/table_limits.h"
#include "util/pipe_to_file.h"
#include "util/safe_file.h"
#include "util/zebutil.h"

namespace zebsdk {
namespace {

constexpr mdbx_mode_t kCopyMode = 0600;  // backups are private

std::string reason(const char* step, int rc) {
  return std::string(step) + ": " + mdbx_strerror(rc) + " (" + std::to_string(rc) + ")";
}

// How long the engine's copy may hand on no byte before it counts as stuck.
// Its walk hands on a page at a time, so even a cold 224 MiB store reading
// from a slow disk passes bytes far more often.
std::atomic<int64_t> gStallLimitMs{30000};

// One run of the engine's compacting copy on a thread of its own. A walk
// that stops at a damaged page while its write buffer is empty hands the
// engine's writer thread that empty buffer, which the writer takes for the
// end and leaves without waking the walker: the walker then waits for ever.
// The run's state is shared with that thread, so a run given up on keeps
// what it uses for as long as its thread lives.
struct CopyRun {
  std::mutex lock;
  std::condition_variable ended;
  bool done = false;
  int rc = MDBX_SUCCESS;
};

// Runs the copy into file's pipe and waits for its end as long as bytes keep
// coming into file. False when no byte came for the stall limit: the thread
// is left to itself then (stuck, it can never wake, its engine writer being
// gone; merely slow, it ends on its own later, into a pipe nobody reads).
bool runWatchedCopy(MDBX_env* source, zebutil::PipeToFile* file, int* engineRc) {
  auto run = std::make_shared<CopyRun>();
  const mdbx_filehandle_t fd = file->writeHandle();
  std::thread walker([run, source, fd] {
    const int rc = mdbx_env_copy2fd(source, fd, MDBX_CP_COMPACT);
    std::lock_guard<std::mutex> held(run->lock);
    run->rc = rc;
    run->done = true;
    run->ended.notify_all();
  });
  const auto limit = std::chrono::milliseconds(gStallLimitMs.load(std::memory_order_relaxed));
  const auto poll = std::min<std::chrono::milliseconds>(limit, std::chrono::milliseconds(100));
  uint64_t seen = file->bytesWritten();
  // Idle time is summed one wake at a time, each counting at most twice the
  // poll: a process stopped (SIGSTOP) or starved for a while wakes to one
  // long step, which is not the copy's silence.
  std::chrono::steady_clock::duration idle{};
  auto last = std::chrono::steady_clock::now();
  std::unique_lock<std::mutex> held(run->lock);
  while (!run->ended.wait_for(held, poll, [&] { return run->done; })) {
    const uint64_t now = file->bytesWritten();
    const auto at = std::chrono::steady_clock::now();
    const auto step = std::min<std::chrono::steady_clock::duration>(at - last, 2 * poll);
    last = at;
    if (now != seen) {
      seen = now;
      idle = {};
    } else if ((idle += step) >= limit) {
      held.unlock();
      walker.detach();
      return false;
    }
  }
  *engineRc = run->rc;
  held.unlock();
  walker.join();
  return true;
}

using Env = EngineEnv;
using Txn = EngineTxn;

using Cursor = std::unique_ptr<MDBX_cursor, decltype(&mdbx_cursor_close)>;

Cursor openCursor(MDBX_txn* txn, MDBX_dbi dbi, int* rc) {
  MDBX_cursor* raw = nullptr;
  *rc = mdbx_cursor_open(txn, dbi, &raw);
  return Cursor(*rc == MDBX_SUCCESS ? raw : nullptr, &mdbx_cursor_close);
}

// Reads every pair of one table to the end; the pairs read must be the
// count the table's own record holds.
int readTable(MDBX_txn* txn, MDBX_dbi dbi, uint64_t* pairs, std::string* why) {
  int rc = MDBX_SUCCESS;
  Cursor cursor = openCursor(txn, dbi, &rc);
  if (!cursor) return rc;
  uint64_t read = 0;
  MDBX_val key{nullptr, 0}, value{nullptr, 0};
  for (rc = mdbx_cursor_get(cursor.get(), &key, &value, MDBX_FIRST); rc == MDBX_SUCCESS;
       rc = mdbx_cursor_get(cursor.get(), &key, &value, MDBX_NEXT)) {
    ++read;
  }
  if (rc != MDBX_NOTFOUND) return rc;
  *pairs += read;
  MDBX_stat stat;
  rc = mdbx_dbi_stat(txn, dbi, &stat, sizeof(stat));
  if (rc != MDBX_SUCCESS) return rc;
  if (stat.ms_entries != read) {
    *why = "a table reads back " + std::to_string(read) + " pairs of " + std::to_string(stat.ms_entries);
    return MDBX_CORRUPTED;
  }
  return MDBX_SUCCESS;
}

// A table name as it sits in the catalogue, copied as it is.
int copyNameDirectly(const MDBX_val& key, std::string* name) {
  name->assign(static_cast<const char*>(key.iov_base), key.iov_len);
  return MDBX_SUCCESS;
}

// Calls visit(name, dbi, flags) for every named table of txn's catalogue,
// the name copied out of the catalogue by nameOf(key, &name). The catalogue
// may hold plain pairs too; those go to plain(key, value).
template <typename NameOf, typename Visit, typename Plain>
int forEachTable(MDBX_txn* txn, NameOf nameOf, Visit visit, Plain plain, std::string* why) {
  MDBX_dbi main = 0;
  int rc = mdbx_dbi_open(txn, nullptr, MDBX_DB_ACCEDE, &main);
  Cursor catalogue = rc == MDBX_SUCCESS ? openCursor(txn, main, &rc) : Cursor(nullptr, &mdbx_cursor_close);
  if (!catalogue) {
    *why = reason("open the catalogue", rc);
    return rc;
  }
  MDBX_val key{nullptr, 0}, value{nullptr, 0};
  for (rc = mdbx_cursor_get(catalogue.get(), &key, &value, MDBX_FIRST); rc == MDBX_SUCCESS;
       rc = mdbx_cursor_get(catalogue.get(), &key, &value, MDBX_NEXT)) {
    std::string name;
    const int named = nameOf(key, &name);
    if (named != MDBX_SUCCESS) {
      *why = reason("copy a table name", named);
      return named;
    }
    MDBX_dbi dbi = 0;
    int opened = name.find('\0') == std::string::npos ? mdbx_dbi_open(txn, name.c_str(), MDBX_DB_ACCEDE, &dbi)
                                                      : MDBX_INCOMPATIBLE;
    if (opened == MDBX_INCOMPATIBLE) {
      opened = plain(key, value);
      if (opened != MDBX_SUCCESS) {
        *why = reason("copy a catalogue pair", opened);
        return opened;
      }
      continue;
    }
    unsigned flags = 0, state = 0;
    if (opened == MDBX_SUCCESS) opened = mdbx_dbi_flags_ex(txn, dbi, &flags, &state);
    if (opened == MDBX_SUCCESS) opened = visit(name, dbi, flags);
    if (opened != MDBX_SUCCESS) {
      if (why->empty()) *why = reason(("table " + name).c_str(), opened);
      return opened;
    }
  }
  if (rc != MDBX_NOTFOUND) {
    *why = reason("read the catalogue", rc);
    return rc;
  }
  return MDBX_SUCCESS;
}

// Reads every table of source to its end in a read of its own: the first
// corruption code met, else MDBX_SUCCESS. Only a damaged page tells a walk
// given up on from one merely slow (a disk that hung for the stall limit).
int readEveryTable(MDBX_env* source) {
  Txn read;
  int rc = mdbx_txn_begin(source, nullptr, MDBX_TXN_RDONLY, read.out());
  if (rc != MDBX_SUCCESS) return MDBX_SUCCESS;
  uint64_t pairs = 0;
  std::string why;
  auto table = [&](const std::string&, MDBX_dbi dbi, unsigned) {
    return readTable(read.get(), dbi, &pairs, &why);
  };
  auto plain = [](MDBX_val&, MDBX_val&) { return MDBX_SUCCESS; };
  rc = forEachTable(read.get(), copyNameDirectly, table, plain, &why);
  return isCorruptionCode(rc) ? rc : MDBX_SUCCESS;
}

}  // namespace

void setCopyStallLimit(std::chrono::milliseconds limit) {
  gStallLimitMs.store(limit.count(), std::memory_order_relaxed);
}

std::string singleFileLockPath(const char* file) {
  return std::string(file) + MDBX_LOCK_SUFFIX;
}

bool writeVerifiedCopy(MDBX_env* source, const char* target, uint64_t* pairs, int* engineRc, bool* stuck,
                       std::string* why) {
  *pairs = 0;
  *engineRc = MDBX_SUCCESS;
  *stuck = false;
  why->clear();
  if (source == nullptr || target == nullptr || zebutil::isFileExist(target) || zebutil::isDirExist(target)) {
    *why = "the target exists already";
    return false;
  }
  bool ok = false;
  {
    zebutil::PipeToFile file;
    if (!file.start(target, why)) return false;
    *stuck = !runWatchedCopy(source, &file, engineRc);
    if (*stuck) file.abandonWriter();
    std::string drained;
    const bool whole = file.finish(&drained);
    if (*stuck) {
      *engineRc = readEveryTable(source);
      *why = "the engine's copy handed on no page for " +
             std::to_string(gStallLimitMs.load(std::memory_order_relaxed) / 1000) +
             " s (a walk stopped at a damaged page never ends), given up on";
    } else if (*engineRc != MDBX_SUCCESS) {
      *why = reason("copy", *engineRc);
      if (!drained.empty()) *why += ", " + drained;
    } else if (!whole) {
      *why = drained;
    } else {
      // The engine opens its lock file without refusing links: the name is
      // made here first, new and this user's, and goes again afterwards.
      const std::string lock = singleFileLockPath(target);
      zebutil::SafeFile lockFile = zebutil::SafeFile::createNew(lock.c_str());
      if (!lockFile.valid()) {
        *why = lockFile.error();
      } else {
        lockFile.close();
        // The read-back runs while the copy goes to the disk.
        ok = verifyDataFile(target, pairs, why);
        if (!ok) *why = "verification failed: " + *why;
        zebutil::deleteFile(lock.c_str());
      }
    }
    std::string closed;
    if (!file.closeFile(&closed) && ok) {
      ok = false;
      *why = closed;
    }
  }
  if (!ok && zebutil::isFileExist(target)) zebutil::deleteFile(target);
  return ok;
}

bool verifyDataFile(const char* file, uint64_t* pairs, std::string* why) {
  *pairs = 0;
  why->clear();
  if (file == nullptr || zebutil::getFileSize(file) == 0) {
    *why = "no data file";
    return false;
  }
  const std::string lock = singleFileLockPath(file);
  const bool hadLock = zebutil::isFileExist(lock.c_str());
  int rc = MDBX_SUCCESS;
  {
    Env env;
    rc = env.create();
    if (rc == MDBX_SUCCESS) rc = mdbx_env_set_option(env.get(), MDBX_opt_max_db, kPrivateTableHandles);
    if (rc == MDBX_SUCCESS)
      rc = engineEnvOpen(env.get(), file, MDBX_NOSUBDIR | MDBX_RDONLY | MDBX_EXCLUSIVE, kCopyMode);
    if (rc != MDBX_SUCCESS) {
      *why = reason("open", rc);
    } else {
      Txn read;
      rc = mdbx_txn_begin(env.get(), nullptr, MDBX_TXN_RDONLY, read.out());
      if (rc != MDBX_SUCCESS) {
        *why = reason("begin a read", rc);
      } else {
        auto table = [&](const std::string&, MDBX_dbi dbi, unsigned) {
          return readTable(read.get(), dbi, pairs, why);
        };
        auto plain = [&](MDBX_val&, MDBX_val&) {
          ++*pairs;
          return MDBX_SUCCESS;
        };
        rc = forEachTable(read.get(), copyNameDirectly, table, plain, why);
      }
      read.abort();
    }
  }
  if (!hadLock && zebutil::isFileExist(lock.c_str())) zebutil::deleteFile(lock.c_str());
  return rc == MDBX_SUCCESS;
}

}  // namespace zebsdk
