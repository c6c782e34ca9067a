#include "storage/kmd_txn.h"

#include <atomic>

#include <zebsdk/client/log_markers.h>

#include "env/zeb_env.h"
#include "storage/kmd_cursor.h"
#include "storage/kmd_damage.h"
#include "storage/kmd_env.h"
#include "storage/kmd_error.h"
#include "util/use_gate.h"
#include "util/zebutil_space.h"

namespace zebsdk {

namespace {

// Leaves room for two raises of the map limit: the third attempt's failure is final.
constexpr int kBeginAttempts = 3;

// A code to be answered count times in place of an engine call. Each take uses up one, also when
// several threads take at once.
struct Fault {
  std::atomic<int32_t> code{0};
  std::atomic<uint32_t> count{0};

  // True (with the code) when an injected fault is due; consumes it.
  bool take(int* rc) {
    uint32_t n = count.load(std::memory_order_relaxed);
    while (n > 0) {
      // A lost race reloads n with the current count, so the loop ends either with one fault
      // consumed or with none left.
      if (count.compare_exchange_weak(n, n - 1, std::memory_order_relaxed)) {
        *rc = code.load(std::memory_order_relaxed);
        return true;
      }
    }
    return false;
  }
};

Fault gBeginFault;
Fault gCommitFault;

// A read that renews its thread's parked transaction at its begin and
// parks it at its end: no parent, no flag beyond read-only.
bool parksRead(const KMdTxn* parent, uint32_t flags) {
  return parent == nullptr && flags == MDBX_TXN_RDONLY;
}

}  // namespace

// The count is spent per attempt, not per transaction: MDBX_UNABLE_EXTEND_MAPSIZE with count 2
// fails the first two attempts of one createTxn, and the third reaches the engine, so that begin
// can still succeed.
void injectBeginFaultsForTest(int32_t code, uint32_t count) {
  gBeginFault.code.store(code, std::memory_order_relaxed);
  gBeginFault.count.store(count, std::memory_order_relaxed);
}

// Only write commits consume these; a read's end passes them by. The write is aborted, so its
// changes are really gone, as after a true commit failure.
void injectCommitFaultsForTest(int32_t code, uint32_t count) {
  gCommitFault.code.store(code, std::memory_order_relaxed);
  gCommitFault.count.store(count, std::memory_order_relaxed);
}

// --- KMdTxn ----------------------------------------------------------------

KMdTxn::~KMdTxn() = default;

std::unique_ptr<KMdCursor> KMdTxn::createCursor() {
  return nullptr;
}

// Null means no table is held. The outcome of init is not looked at here, so callers ask the
// cursor's isValid before walking, as forEachPair does.
template <typename Cursor>
std::unique_ptr<KMdCursor> KMdTxn::newCursor() {
  if (!table_) return nullptr;
  auto cursor = std::make_unique<Cursor>();
  const uint32_t dbi = static_cast<uint32_t>(table_->dbi());
  cursor->init(txn_, &dbi);
  return cursor;
}

bool KMdTxn::isOpen() const {
  return txn_ != nullptr;
}

template <typename Self>
bool KMdTxn::beginAs(Self& self, KMdEnv* env, KMdTxn* parent, uint32_t flags) {
  // A second begin keeps the open transaction and ignores its new arguments.
  if (self.txn_ != nullptr) return true;
  self.env_ = env;
  self.parent_ = parent;
  self.setFlags(flags);
  // Passes flags_, not flags, because setFlags may have changed them: a read-only begin with flags
  // 0 arrives here as MDBX_TXN_RDONLY and so qualifies for a parked transaction.
  self.txn_ = self.openTxn(self.env_, self.parent_, self.flags_);
  return self.txn_ != nullptr;
}

bool KMdTxn::begin(KMdEnv* env, KMdTxn* parent, uint32_t flags) {
  return beginAs(*this, env, parent, flags);
}

bool KMdTxn::renew() {
  return false;
}

// The first table stays: once one is held, the name asked for is not compared. After a failed open
// the invalid table is still held, so this keeps answering false until reopenTable replaces it.
bool KMdTxn::openTable(const std::string& name, uint32_t tableFlags) {
  if (table_) return table_->isValid();
  return reopenTable(name, tableFlags);
}

bool KMdTxn::openTableNamed(const char* name, uint32_t tableFlags) {
  if (table_) return table_->isValid();
  if (canHoldTable()) {
    table_.emplace();
    tableName_ = name != nullptr ? name : "";
    if (!table_->createTable(env_->handle(), txn_, name, tableFlags)) noteIfDamaged(table_->openRc());
    noteCreated();
  }
  return heldTableValid();
}

bool KMdTxn::reopenTable(const std::string& name, uint32_t tableFlags) {
  if (canHoldTable()) {
    table_.emplace();
    ownedTableName_ = name;
    tableName_ = ownedTableName_.c_str();
    if (!table_->createTable(env_->handle(), txn_, tableName_, tableFlags)) noteIfDamaged(table_->openRc());
    noteCreated();
  }
  return heldTableValid();
}

void KMdTxn::noteCreated() {
  if (isReadOnly() || !table_ || !table_->isValid()) return;
  unsigned flags = 0, state = 0;
  if (mdbx_dbi_flags_ex(txn_, static_cast<MDBX_dbi>(table_->dbi()), &flags, &state) == MDBX_SUCCESS &&
      (state & MDBX_DBI_CREAT) != 0) {
    createdTable_ = true;
  }
}

// Takes a handle opened elsewhere, without asking the engine about it; a negative number is held
// but answers false. No table name is set.
bool KMdTxn::attachTable(int32_t dbi) {
  if (table_) return table_->isValid();
  if (canHoldTable()) {
    table_.emplace();
    table_->setDbi(dbi);
  }
  return heldTableValid();
}

// The table stays held with handle -1 afterwards, so openTable answers false and only reopenTable
// gives the transaction a usable table again.
void KMdTxn::closeTable() {
  if (env_ != nullptr && table_ && table_->isValid()) table_->closeTable(env_->handle());
}

bool KMdTxn::isReadOnly() const {
  return (flags_ & MDBX_TXN_RDONLY) != 0;
}

bool KMdTxn::abort() {
  return false;
}

bool KMdTxn::commit() {
  return false;
}

bool KMdTxn::keepSpaceAhead(size_t bytes) {
  // The begin reserved a headroom of several megabytes; a transaction that
  // writes more renews it on the way, so the engine's growth inside one big
  // batch stays backed by disk blocks as well.
  bytesSinceReserve_ += bytes;
  if (bytesSinceReserve_ < kReserveEvery || env_ == nullptr) return true;
  bytesSinceReserve_ = 0;
  const int rc = env_->reserveSpace();
  if (rc == 0) return true;
  lastDataError_ = rc;
  recordError("KMdTxn::setValue", __LINE__, static_cast<uint32_t>(rc));
  ZEBEnv::logError("KMdTxn::setValue", __LINE__, "no disk space for the store's growth, write refused: %s%d",
                   client::detail::kMarkCode, rc);
  return false;
}

void KMdTxn::noteIfDamaged(int rc) {
  if (env_ != nullptr && isCorruptionCode(rc)) env_->noteCorruption(rc, tableName_);
}

void KMdTxn::noteDataError(int rc) {
  lastDataError_ = rc;
  noteIfDamaged(rc);
  // The environment is asked only for a full map. A later error replaces lastDataError_ but leaves
  // mapGrowable_ set, so dataFailure still tells the caller that growing may help.
  if (rc == MDBX_MAP_FULL && env_ != nullptr && env_->noteMapFull()) mapGrowable_ = true;
}

WriteResult KMdTxn::dataFailure() const {
  return mapGrowable_ ? WriteResult::failedMapCanGrow(lastDataError_) : WriteResult::failed(lastDataError_);
}

bool KMdTxn::canHoldTable() const {
  return env_ != nullptr && env_->handle() != nullptr && txn_ != nullptr;
}

bool KMdTxn::heldTableValid() const {
  return table_ && table_->isValid();
}

bool KMdTxn::tableUsable() const {
  return isOpen() && heldTableValid();
}

bool KMdTxn::writable() const {
  return tableUsable() && !isReadOnly();
}

bool KMdTxn::value(const KMdVal& key, KMdOutVal& out) {
  if (!tableUsable()) return false;
  const int rc = mdbx_get(txn_, static_cast<MDBX_dbi>(table_->dbi()), key.raw(), out.raw());
  if (rc != MDBX_SUCCESS) {
    lastDataError_ = rc;  // a read's code, for the reader's result
    noteIfDamaged(rc);
    reportEngineCode("KMdTxn::value", __LINE__, "getting data: ", rc);
    return false;
  }
  return true;
}

bool KMdTxn::setValue(const KMdVal& key, const KMdVal& value, uint32_t putFlags) {
  if (!writable()) return false;
  if (!keepSpaceAhead(key.size() + value.size())) return false;
  MDBX_val data = value.val;
  const int rc = mdbx_put(txn_, static_cast<MDBX_dbi>(table_->dbi()), key.raw(), &data,
                          static_cast<MDBX_put_flags_t>(putFlags));
  if (rc != MDBX_SUCCESS) {
    noteDataError(rc);
    reportEngineCode("KMdTxn::setValue", __LINE__, "mdbx_cursor_put: ", rc);
    return false;
  }
  return true;
}

bool KMdTxn::remove(const KMdVal& key, const KMdVal& value) {
  return removeEntry(key, value.raw());
}

bool KMdTxn::remove(const KMdVal& key) {
  return removeEntry(key, nullptr);
}

bool KMdTxn::removeEntry(const KMdVal& key, const MDBX_val* value) {
  if (!writable()) return false;
  const int rc = mdbx_del(txn_, static_cast<MDBX_dbi>(table_->dbi()), key.raw(), value);
  if (rc != MDBX_SUCCESS && rc != MDBX_NOTFOUND) {
    noteDataError(rc);
    reportEngineCode("KMdTxn::remove", __LINE__, "deleting data: ", rc);
    return false;
  }
  return true;
}

bool KMdTxn::dropTable(bool deleteTable, const char* tag, uint32_t site, const char* prefix) {
  if (!writable()) return false;
  // Deleting the table frees its handle for the whole process at once.
  // Logged only once the section is over: the host's log callback may
  // wait for another thread that needs the store.
  int rc = MDBX_SUCCESS;
  bool held = false;
  {
    zebutil::ExclusiveUse alone(deleteTable ? env_->useGate() : nullptr, KMdEnv::kHandleCloseWait);
    held = static_cast<bool>(alone);
    if (held) rc = mdbx_drop(txn_, static_cast<MDBX_dbi>(table_->dbi()), deleteTable);
  }
  if (!held) {
    lastDataError_ = MDBX_BUSY;
    ZEBEnv::logError(tag, static_cast<int32_t>(site),
                     "sub-database %s not dropped: other threads stayed inside the store", tableName_);
    return false;
  }
  if (rc != MDBX_SUCCESS) {
    reportEngineError(tag, site, prefix, rc);
    return false;
  }
  return true;
}

bool KMdTxn::dropDb() {
  return dropTable(true, "KMdTxn::dropDb", __LINE__, "Error drop database: ");
}

bool KMdTxn::emptyDb() {
  return dropTable(false, "KMdTxn::emptyDb", __LINE__, "Error clearing database: ");
}

MDBX_txn* KMdTxn::openTxn(KMdEnv*, KMdTxn*, uint32_t) {
  return nullptr;
}

MDBX_txn* KMdTxn::createTxn(KMdEnv* env, KMdTxn* parent, uint32_t flags) {
  if (env == nullptr || env->handle() == nullptr) return nullptr;
  MDBX_txn* engineParent = parent ? parent->engineTxn() : nullptr;
  int rc = MDBX_SUCCESS;
  for (int attempt = 1; attempt <= kBeginAttempts; ++attempt) {
    MDBX_txn* txn = nullptr;
    if (!gBeginFault.take(&rc)) {
      rc =
          mdbx_txn_begin_ex(env->handle(), engineParent, static_cast<MDBX_txn_flags_t>(flags), &txn, nullptr);
    }
    if (rc == MDBX_SUCCESS && txn != nullptr) return txn;
    if (rc == MDBX_SUCCESS) rc = MDBX_PROBLEM;
    if (rc != MDBX_UNABLE_EXTEND_MAPSIZE || attempt == kBeginAttempts) break;
    // Another process grew the file beyond our map: raise the limit to the
    // largest size the system allows and try again.
    mdbx_env_set_geometry(env->handle(), -1, -1, KMdEnv::kMaxDbSize, -1, -1, -1);
  }
  lastBeginError_ = rc;
  reportEngineCode("KMdTxn::createTxn", __LINE__, "Unable to start openReadOnlyTxn: ", rc);
  return nullptr;
}

void KMdTxn::setFlags(uint32_t flags) {
  flags_ = flags;
}

// Runs ahead of the engine's end, and also when no transaction is open, because the callers check
// txn_ only afterwards.
void KMdTxn::beforeEnd() {}

void KMdTxn::beforeWriteEnd() {}

void KMdTxn::forgetEnded(bool write) {
  txn_ = nullptr;
  if (env_ == nullptr) return;
  if (write) {
    env_->removeWriteTxn();
  } else if (counts_ != nullptr) {
    // Uses the entry kept at begin instead of looking it up again. Releasing may give the entry
    // away, so counts_ is cleared below and must not be used after that.
    --counts_->reads;
    KMdEnv::releaseIfIdle(counts_);
  }
  counts_ = nullptr;
}

// The parkRead call stands last because it has the effect: once it answers true, the transaction
// belongs to the environment and must not be committed or aborted here. On false the caller ends
// it in the engine.
bool KMdTxn::endByParking() {
  if (!parksRead(parent_, flags_) || env_ == nullptr || !env_->parkRead(txn_)) return false;
  forgetEnded(false);
  return true;
}

int KMdTxn::commitEngineTxn(const char* tag, uint32_t site, bool write) {
  if (!write && endByParking()) return MDBX_SUCCESS;
  int rc = MDBX_SUCCESS;
  {
    // A failed commit ends the transaction as an abort does.
    zebutil::ExclusiveUse alone(write && createdTable_ ? env_->useGate() : nullptr, KMdEnv::kHandleCloseWait);
    if (write && gCommitFault.take(&rc)) {
      mdbx_txn_abort(txn_);
    } else {
      rc = mdbx_txn_commit_ex(txn_, nullptr);
    }
  }
  // The values this process keeps for reads are of the store before.
  if (write && rc == MDBX_SUCCESS && env_ != nullptr) env_->afterCommit();
  // A nested commit only folds into its parent: the store changes when the
  // outermost one returns.
  if (write && rc == MDBX_SUCCESS && env_ != nullptr && parent_ == nullptr) env_->signalCommit();
  forgetEnded(write);
  if (rc != MDBX_SUCCESS && write) noteDataError(rc);
  if (rc != MDBX_SUCCESS) reportEngineCode(tag, site, "mdbx_txn_commit failed: ", rc);
  // Where pages go out by pwrite a full disk meets the commit itself.
  if (rc != MDBX_SUCCESS && write && zebutil::isNoSpaceError(rc)) {
    ZEBEnv::logError(tag, static_cast<int32_t>(site),
                     "no disk space for the commit, write refused: %s%d, db=%s", client::detail::kMarkCode,
                     rc, env_ != nullptr ? env_->path().c_str() : "");
  }
  return rc;
}

int KMdTxn::abortEngineTxn(const char* tag, uint32_t site, bool write) {
  // A read's commit and abort both only let its snapshot go.
  if (!write && endByParking()) return MDBX_SUCCESS;
  // The engine frees the handles of tables the transaction made.
  int rc = MDBX_SUCCESS;
  {
    zebutil::ExclusiveUse alone(write && createdTable_ ? env_->useGate() : nullptr, KMdEnv::kHandleCloseWait);
    rc = mdbx_txn_abort(txn_);
  }
  forgetEnded(write);
  if (rc != MDBX_SUCCESS) reportEngineCode(tag, site, "mdbx_txn_abort failed: ", rc);
  return rc;
}

// --- KMdReadOnlyTxn ----------------------------------------------------------

KMdReadOnlyTxn::~KMdReadOnlyTxn() {
  beforeEnd();
  if (txn_ != nullptr) commitEngineTxn("KMdReadOnlyTxn::commit", __LINE__, false);
}

bool KMdReadOnlyTxn::begin(KMdEnv* env, KMdTxn* parent, uint32_t flags) {
  return beginAs(*this, env, parent, flags);
}

std::unique_ptr<KMdCursor> KMdReadOnlyTxn::createCursor() {
  return newCursor<KMdReadOnlyCursor>();
}

// Opens again with the environment, parent and flags of the last begin, giving a newer snapshot.
// The held table is kept, and an open transaction is left as it is.
bool KMdReadOnlyTxn::renew() {
  if (txn_ != nullptr && env_ != nullptr) return true;
  txn_ = openTxn(env_, parent_, flags_);
  return txn_ != nullptr;
}

bool KMdReadOnlyTxn::abort() {
  beforeEnd();
  if (txn_ == nullptr) return false;
  return abortEngineTxn("KMdReadOnlyTxn::abort", __LINE__, false) == MDBX_SUCCESS;
}

bool KMdReadOnlyTxn::commit() {
  beforeEnd();
  if (txn_ == nullptr) return false;
  return commitEngineTxn("KMdReadOnlyTxn::commit", __LINE__, false) == MDBX_SUCCESS;
}

MDBX_txn* KMdReadOnlyTxn::openTxn(KMdEnv* env, KMdTxn* parent, uint32_t flags) {
  if (env == nullptr || env->handle() == nullptr) return nullptr;
  KMdEnv::ThreadCounts* counts = env->threadCounts(true);
  if (counts == nullptr) {
    logStorageError("KMdReadOnlyTxn::openTxn", __LINE__, "Too many environments in use on this thread",
                    false);
    return nullptr;
  }
  if (counts->writes != 0 || counts->reads != 0) {
    logStorageError("KMdReadOnlyTxn::openTxn", __LINE__, client::detail::kMarkDuplicateTxn, false);
    return nullptr;
  }
  // A plain read renews this thread's parked transaction; an injected
  // begin fault is for the begin.
  MDBX_txn* txn = nullptr;
  if (parksRead(parent, flags) && gBeginFault.count.load(std::memory_order_relaxed) == 0) {
    txn = env->renewParkedRead();
  }
  if (txn == nullptr) txn = createTxn(env, parent, flags);
  if (txn == nullptr) {
    KMdEnv::releaseIfIdle(counts);
    return nullptr;
  }
  ++counts->reads;
  counts_ = counts;
  return txn;
}

// Adds the flag whatever the caller passed, so isReadOnly holds and writable refuses each put,
// removal and drop.
void KMdReadOnlyTxn::setFlags(uint32_t flags) {
  flags_ = flags | MDBX_TXN_RDONLY;
}

// --- KMdReadWriteTxn ---------------------------------------------------------

KMdReadWriteTxn::~KMdReadWriteTxn() {
  // A transaction that goes out of scope commits, so a caller that wants its changes dropped must
  // call abort. After commit the object is spent; after abort finished_ stays false, and a new
  // begin can be committed.
  if (finished_) return;
  beforeEnd();
  beforeWriteEnd();
  if (txn_ != nullptr) {
    // Compares with the count at the start, not with zero: a transaction made while one exception
    // is already unwinding has 1 at both ends and commits, while a further throw makes it 2
    // against 1 and aborts.
    if (std::uncaught_exceptions() > unwindingAtStart_) {
      abortEngineTxn("KMdReadWriteTxn::abort", __LINE__, true);
    } else {
      commitEngineTxn("KMdReadWriteTxn::commit", __LINE__, true);
    }
    finished_ = true;
  }
}

std::unique_ptr<KMdCursor> KMdReadWriteTxn::createCursor() {
  return newCursor<KMdReadWriteCursor>();
}

bool KMdReadWriteTxn::abort() {
  beforeEnd();
  beforeWriteEnd();
  if (txn_ == nullptr) return false;
  return abortEngineTxn("KMdReadWriteTxn::abort", __LINE__, true) == MDBX_SUCCESS;
}

bool KMdReadWriteTxn::commit() {
  if (finished_) return false;
  beforeEnd();
  beforeWriteEnd();
  if (txn_ == nullptr) return false;
  const int rc = commitEngineTxn("KMdReadWriteTxn::commit", __LINE__, true);
  finished_ = true;
  return rc == MDBX_SUCCESS;
}

MDBX_txn* KMdReadWriteTxn::openTxn(KMdEnv* env, KMdTxn* parent, uint32_t flags) {
  MDBX_txn* txn = nullptr;
  // Begin itself answers only true or false; beginResult_ keeps whether the writer was busy, the
  // disk full or the engine failing.
  beginResult_ = openEngineTxn(env, parent, flags, &txn);
  return txn;
}

namespace {

// No other writer in the process, and disk blocks for the store's next
// growth. On failure the thread's counter entry goes first, before the log
// line (whose callback may call back into the store).
WriteResult prepareWrite(KMdEnv* env, KMdEnv::ThreadCounts* counts) {
  if (env->isReadOnlyView()) {
    KMdEnv::releaseIfIdle(counts);
    return WriteResult::failed(env->refuseWrite());
  }
  if (!env->noWriteTxn()) {
    KMdEnv::releaseIfIdle(counts);
    logStorageError("KMdReadWriteTxn::openTxn", __LINE__, client::detail::kMarkDuplicateTxn, false);
    return WriteResult::busy();
  }
  // The data file's blocks come first: on a full disk the write fails here,
  // before the engine writes a page of its map that nothing could back.
  const int spaceRc = env->reserveSpace();
  if (spaceRc == 0) return WriteResult::ok();
  KMdEnv::releaseIfIdle(counts);
  recordError("KMdReadWriteTxn::openTxn", __LINE__, static_cast<uint32_t>(spaceRc));
  ZEBEnv::logError("KMdReadWriteTxn::openTxn", __LINE__,
                   "no disk space for the store's growth, write refused: %s%d, db=%s",
                   client::detail::kMarkCode, spaceRc, env->path().c_str());
  return zebutil::isNoSpaceError(spaceRc) ? WriteResult::noSpace(spaceRc) : WriteResult::failed(spaceRc);
}

// Counts the begun transaction as the environment's writer and lets the map
// grow inside it.
void registerWriter(KMdEnv* env, MDBX_txn* txn) {
  // Counted before the map grows, so a log callback that calls back into the store already finds a
  // writer and is refused as busy.
  env->addWriteTxn();
  try {
    env->growInsideTxn(txn);
  } catch (...) {
    // A log callback that throws: the transaction has no owner yet to end it.
    mdbx_txn_abort(txn);
    // Undoes the count here because the throw keeps beginAs from setting txn_, so the destructor
    // would have nothing to end.
    env->removeWriteTxn();
    throw;
  }
}

}  // namespace

WriteResult KMdReadWriteTxn::openEngineTxn(KMdEnv* env, KMdTxn* parent, uint32_t flags, MDBX_txn** txn) {
  if (env == nullptr || env->handle() == nullptr) return WriteResult::failed();
  KMdEnv::ThreadCounts* counts = env->threadCounts(true);
  if (counts == nullptr) {
    logStorageError("KMdReadWriteTxn::openTxn", __LINE__, "Too many environments in use on this thread",
                    false);
    return WriteResult::failed();
  }
  const WriteResult prepared = prepareWrite(env, counts);
  // The thread's entry was already released by prepareWrite, so it must not be released again.
  if (!prepared.isOk()) return prepared;
  *txn = createTxn(env, parent, flags);
  if (*txn == nullptr) {
    KMdEnv::releaseIfIdle(counts);
    // Another writer in the engine gives the same busy answer as one in this process, so callers
    // can try later instead of treating the write as failed.
    return lastBeginError_ == MDBX_BUSY ? WriteResult::busy(lastBeginError_)
                                        : WriteResult::failed(lastBeginError_);
  }
  registerWriter(env, *txn);
  return WriteResult::ok();
}

}  // namespace zebsdk
