#include "storage/kmd_db.h"
#include "storage/restore_db.h"

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "env/zeb_env.h"
#include "storage/kmd_env.h"
#include "storage/kmd_sub_database.h"
#include "storage/kmd_write_txn.h"
#include "util/change_signal.h"
#include "util/folder_lock.h"
#include "util/rw_mutex.h"
#include "util/use_gate.h"
#include "util/wide_path.h"
#include "util/zebutil.h"

namespace zebsdk {

namespace {

// How long the shutdown flushes wait for a busy writer before they give up.
constexpr std::chrono::milliseconds kFinalFlushWait(3000);
// A close waits this long for other threads' operations to leave the
// store; a store still in use then stays open (its memory is never freed
// under them).
constexpr std::chrono::milliseconds kCloseDrainWait(10000);
// An open waits this long for another process's open of the folder, then
// for whichever of two slots comes free first: a holder stopped inside its
// open (SIGSTOP, a debugger) keeps one slot, and the others go on one at a
// time through the second. After both waits it goes through the engine's
// handshake beside them as it always did.
constexpr int64_t kOpenLockWaitMs = 300;
constexpr int64_t kOpenSlotWaitMs = 1000;
constexpr int kOpenSlots = 2;
// How long an open waits, before it takes the open lock, for a process that
// holds the engine's lock file exclusively.
constexpr std::chrono::milliseconds kEngineLockWait(800);

}  // namespace

KMdDb::KMdDb() = default;

KMdDb::~KMdDb() {
  closeDb();
  generation_.advance();
}

bool KMdDb::isEnvUsable() const {
  return env_ != nullptr && env_->isOpened();
}

bool KMdDb::openDb(const char* path) {
  return openAs(path, false);
}

bool KMdDb::openAs(const char* path, bool view) {
  if (path == nullptr) return false;
  // Opened alone (see kmd_db.h); operations come in once the open is done,
  // whatever it found.
  struct Reopen {
    zebutil::UseGate& gate;
    ~Reopen() { gate.reopen(); }
  } reopen{gate_};
  gate_.close(kCloseDrainWait);
  if (!env_) {
    env_ = std::make_unique<KMdEnv>();
    env_->setUseGate(&gate_);
    generation_.advance();
  }
  if (!zebutil::isDirExist(path)) zebutil::mkpath(path);
  name_ = path;
  finalFlushGaveUp_.store(false, std::memory_order_relaxed);
  env_->setDbSize(chooseDbSizeUpper(name_));
  const int32_t mode = ZEBEnv::getSetupMode();
  KMdEnv::setLockFileMode(static_cast<uint32_t>(mode));
  // The engine takes the UTF-8 path on POSIX; the conversion still vets the
  // path, and a path that does not convert is refused as on Windows.
  const bool converted = static_cast<bool>(zebutil::WidePath(path));
  ZEBEnv::logInfo("KMdDb::openDb", __LINE__, "open env, openLockFileMode=%d, dbName=%s", mode, path);
  env_->setReadOnlyView(view);
  if (converted && !KMdEnv::engineLockComesFree(path, kEngineLockWait)) {
    // Asked before the open lock, so that the others do not queue behind
    // this wait. The open then refuses at once, as the engine is still held.
    ZEBEnv::logError("KMdDb::openDb", __LINE__, "the store's engine lock still held after %lld ms, path=%s",
                     static_cast<long long>(kEngineLockWait.count()), path);
    return env_->openEnv(path);
  }
  // Processes that start together on a folder whose engine lock file nobody
  // has set up yet (a first start, or every open failing on a damaged data
  // file) keep each other from setting it up: each takes it shared, finds it
  // unset, lets go and tries for it alone while others hold it shared. Under
  // load that spins for seconds to minutes, holding up the recovery waiting
  // behind these opens. One engine open of a folder at a time ends it.
  zebutil::FolderLock opening(path, zebutil::FolderLock::kOpenSuffix);
  if (opening.lock(zebutil::FolderLock::Mode::Exclusive, kOpenLockWaitMs) ==
          zebutil::FolderLock::Result::TimedOut &&
      opening.lockAnySlot(zebutil::FolderLock::Mode::Exclusive, kOpenSlotWaitMs, kOpenSlots) ==
          zebutil::FolderLock::Result::TimedOut) {
    ZEBEnv::logError("KMdDb::openDb", __LINE__, "another process's open still running after %lld ms, path=%s",
                     static_cast<long long>(kOpenLockWaitMs + kOpenSlotWaitMs), path);
  }
  return env_->openEnv(converted ? path : nullptr);
}

bool KMdDb::isReadOnlyView() const {
  return env_ != nullptr && env_->isReadOnlyView();
}

bool KMdDb::openReadOnlyView(const char* path) {
  setWriteOk(false);
  return openAs(path, true);
}

bool KMdDb::reopenDb() {
  if (name_.empty()) return false;
  closeDb();
  const std::string name = name_;
  return openDb(name.c_str());
}

void KMdDb::closeDb() {
  // Handles made while closed hold no environment; forget them as well.
  std::unordered_set<KMDdbWriteTxn*> handles;
  {
    zebutil::WriterMutexLock lock(handlesLock_);
    handles.swap(handles_);
  }
  if (!env_) return;
  // Calls that come from now on fail; those inside finish first, so the
  // final flush below writes everything acknowledged before it.
  const bool drained = gate_.close(kCloseDrainWait);
  for (KMDdbWriteTxn* handle : handles) handle->endForClose();
  if (finalFlushGaveUp_.load(std::memory_order_relaxed)) {
    flushAllUntil(std::chrono::steady_clock::now());
  } else {
    flushAllFinalNow();
  }
  forgetSubDbs();
  generation_.advance();
  setWriteOk(false);
  if (!drained) {
    ZEBEnv::logError("KMdDb::closeDb", __LINE__,
                     "other threads still inside the store after %lld ms: its files stay open, path=%s",
                     static_cast<long long>(kCloseDrainWait.count()), name_.c_str());
    static_cast<void>(env_.release());  // never freed under them
    return;
  }
  env_.reset();
}

void KMdDb::forgetSubDbs() {
  std::vector<std::shared_ptr<KMdDbSubDatabase>> dropped;
  {
    zebutil::WriterMutexLock lock(registryLock_);
    lastFound_.store(nullptr, std::memory_order_relaxed);
    for (auto& entry : registry_) {
      if (entry.second) dropped.push_back(std::move(entry.second));
    }
    registry_.clear();
  }
  for (const auto& subDb : dropped) {
    const size_t lost = subDb->pendingCount();
    if (lost > 0) {
      ZEBEnv::logError("KMdDb::closeDb", __LINE__, "%zu buffered entries of sub-database %s were not written",
                       lost, subDb->name().c_str());
    }
  }
}

bool KMdDb::flushAllUntil(std::chrono::steady_clock::time_point deadline) {
  if (!isEnvUsable()) return false;
  bool all = true;
  for (const auto& subDb : registeredSubDbs()) {
    if (subDb->flushUntil(env_.get(), deadline) > 0) all = false;
  }
  return all;
}

void KMdDb::flushAllFinal() {
  zebutil::UseScope inside(gate_);
  if (inside) flushAllFinalNow();
}

void KMdDb::flushAllFinalNow() {
  const bool all = flushAllUntil(std::chrono::steady_clock::now() + kFinalFlushWait);
  finalFlushGaveUp_.store(!all, std::memory_order_relaxed);
}

void KMdDb::flushAll() {
  zebutil::UseScope inside(gate_);
  if (inside) flushAllNow();
}

void KMdDb::flushAllNow() {
  if (!isEnvUsable()) return;
  // A flush that fails keeps its queue for the next one.
  for (const auto& subDb : registeredSubDbs()) static_cast<void>(subDb->flush(env_.get()));
}

std::vector<std::shared_ptr<KMdDbSubDatabase>> KMdDb::registeredSubDbs() {
  // A copy: a flush logs and calls the host's performance callbacks, which
  // may call back into the store (and register a new name) on this thread.
  std::vector<std::shared_ptr<KMdDbSubDatabase>> subDbs;
  zebutil::ReaderMutexLock lock(registryLock_);
  subDbs.reserve(registry_.size());
  for (auto& entry : registry_) {
    if (entry.second) subDbs.push_back(entry.second);
  }
  return subDbs;
}

size_t KMdDb::pendingCount() {
  size_t pending = 0;
  for (const auto& subDb : registeredSubDbs()) pending += subDb->pendingCount();
  return pending;
}

void KMdDb::flush(const char* subDbName) {
  zebutil::UseScope inside(gate_);
  if (!inside || !isEnvUsable() || subDbName == nullptr) return;
  if (auto subDb = getSubDb(subDbName)) static_cast<void>(subDb->flush(env_.get()));
}

std::shared_ptr<KMdDbSubDatabase> KMdDb::getSubDb(const char* name) {
  // An empty name would reach the engine as its main table, the catalogue
  // of sub-database names: a pair written there lists as a sub-database
  // that cannot be opened and breaks every listing. Refuse it like null.
  if (name == nullptr || *name == '\0') return nullptr;
  const std::string_view key(name);
  {
    zebutil::ReaderMutexLock lock(registryLock_);
    const Registry::value_type* last = lastFound_.load(std::memory_order_relaxed);
    if (last != nullptr && last->first == key) return last->second;
    auto it = registry_.find(key);
    if (it != registry_.end()) {
      lastFound_.store(&*it, std::memory_order_relaxed);
      return it->second;
    }
  }
  std::string owned(key);
  auto created = std::make_shared<KMdDbSubDatabase>(owned);
  zebutil::WriterMutexLock lock(registryLock_);
  auto inserted = registry_.emplace(std::move(owned), std::move(created));
  return inserted.first->second;
}

uint64_t KMdDb::recentTxnid() {
  zebutil::UseScope inside(gate_);
  if (!inside || env_ == nullptr) return 0;
  return env_->recentTxnid();
}

const char* KMdDb::dbName() {
  return name_.c_str();
}

bool KMdDb::isValid() {
  zebutil::UseScope inside(gate_);
  return inside && env_ != nullptr && !name_.empty() && isWriteOk() && env_->isOpened();
}

bool KMdDb::isWriteOk() {
  return writeOk_.load(std::memory_order_relaxed);
}

void KMdDb::setWriteOk(bool ok) {
  writeOk_.store(ok, std::memory_order_relaxed);
}

int32_t KMdDb::errorCode() {
  zebutil::UseScope inside(gate_);
  if (!inside) return 0;
  return env_ ? env_->openResult() : 0;
}

bool KMdDb::restoreDb(const char* sourceDir) {
  // Recovery restores only while the database is closed; should it ever run
  // on an open one, no value read before may be served after.
  if (env_) env_->afterCommit();
  const bool restored = zebutil::restoreDb(sourceDir, name_.c_str());
  if (restored) zebutil::signalChange(name_.c_str());
  return restored;
}

}  // namespace zebsdk
