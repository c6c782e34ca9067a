/// \file
/// WriteTxn: a write transaction of the host's own pacing on one sub-database,
/// as a scoped object. Writes made through it are stored only by commit(): a
/// WriteTxn destroyed (or move-assigned over) without a successful commit
/// aborts them. (The SDK itself commits a handle released without commit or
/// abort; this wrapper always decides explicitly.)
///
/// While it is open it is the process's one write transaction: every other
/// write of the process fails at once until it ends, and writers of other
/// processes get a busy answer. Use it from one thread, from Store::beginWrite
/// to its destruction, and end it before the Store that made it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "../config_handler.h"

namespace zebsdk {
namespace client {

/// A scoped write transaction on one sub-database (Store::beginWrite; see the top of this file). Movable, not
/// copyable.
class WriteTxn {
 public:
  /// IWriteTxn status codes, plus one of our own for a WriteTxn that has no
  /// SDK handle at all (no handler, or the handler refused to make one).
  static constexpr uint32_t kReady = 0;
  /// The handle has no database (the store did not open).
  static constexpr uint32_t kNoDatabase = 1;
  /// The sub-database name was null (or held a NUL byte).
  static constexpr uint32_t kNullName = 2;
  /// The database gave no sub-database for the name.
  static constexpr uint32_t kNoSubDb = 3;
  /// The transaction or its table failed to open, for example because another writer holds the write
  /// transaction.
  static constexpr uint32_t kOpenFailed = 4;
  /// No SDK handle at all.
  static constexpr uint32_t kNoHandle = 0xffffffffu;

  /// Holds nothing; every operation fails.
  WriteTxn() noexcept = default;

  WriteTxn(const WriteTxn&) = delete;
  WriteTxn& operator=(const WriteTxn&) = delete;

  /// Takes other's transaction; other holds nothing afterwards.
  WriteTxn(WriteTxn&& other) noexcept
      : handler_(std::exchange(other.handler_, nullptr)),
        txn_(std::exchange(other.txn_, nullptr)),
        begun_(std::exchange(other.begun_, false)),
        committed_(std::exchange(other.committed_, false)) {}

  /// Ends this transaction (aborting it unless committed), then takes other's.
  WriteTxn& operator=(WriteTxn&& other) noexcept {
    if (this != &other) {
      finish();
      handler_ = std::exchange(other.handler_, nullptr);
      txn_ = std::exchange(other.txn_, nullptr);
      begun_ = std::exchange(other.begun_, false);
      committed_ = std::exchange(other.committed_, false);
    }
    return *this;
  }

  /// Aborts the transaction unless it was committed, and gives the handle back.
  ~WriteTxn() { finish(); }

  /// True while the transaction is open: begun, neither committed nor aborted.
  explicit operator bool() const noexcept { return txn_ != nullptr && begun_ && !committed_; }

  /// Why beginWrite failed (kReady when it did not), see the constants above.
  uint32_t status() const noexcept {
    if (!txn_) return kNoHandle;
    try {
      return txn_->status();
    } catch (...) {
      return kNoHandle;
    }
  }

  /// Puts key = value inside the transaction. Keys and values are texts: one
  /// holding a NUL byte is refused (false) rather than cut short.
  bool set(std::string_view key, std::string_view value) noexcept {
    if (!*this) return false;
    try {
      if (key.find('\0') != std::string_view::npos || value.find('\0') != std::string_view::npos)
        return false;
      const std::string k(key), v(value);
      return handler_->setValueByWriteTxn(txn_, k.c_str(), v.c_str());
    } catch (...) {
      return false;
    }
  }

  /// Empties the sub-database (deleteSubDb false) or deletes it (true), inside
  /// the transaction.
  bool clear(bool deleteSubDb = false) noexcept {
    if (!*this) return false;
    try {
      return handler_->clearByWriteTxn(txn_, deleteSubDb);
    } catch (...) {
      return false;
    }
  }

  /// Stores everything put so far. True only for a successful commit; after
  /// it (or after a failed one) the transaction is over and further calls
  /// fail.
  bool commit() noexcept {
    if (!*this) return false;
    bool ok = false;
    try {
      ok = txn_->commit();
    } catch (...) {
      ok = false;
    }
    committed_ = true;  // finished either way: never abort it afterwards
    return ok;
  }

  /// Drops everything put so far and gives the handle back.
  void abort() noexcept { finish(); }

 private:
  friend class Store;

  WriteTxn(IConfigHandler* handler, IWriteTxn* txn, bool begun) noexcept
      : handler_(handler), txn_(txn), begun_(begun) {}

  void finish() noexcept {
    if (!txn_) return;
    try {
      // Also a handle whose begin failed half-way: abort is refused harmlessly
      // when nothing is open.
      if (!committed_) txn_->abort();
      handler_->releaseWriteTxn(txn_);
    } catch (...) {
    }
    handler_ = nullptr;
    txn_ = nullptr;
    begun_ = false;
    committed_ = false;
  }

  IConfigHandler* handler_ = nullptr;
  IWriteTxn* txn_ = nullptr;
  bool begun_ = false;
  bool committed_ = false;
};

}  // namespace client
}  // namespace zebsdk
