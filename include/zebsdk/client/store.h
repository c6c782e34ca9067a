/// \file
/// Store: the configuration store as a host sees it through the client layer.
/// It owns one handler reference, initializes the handler with the process's
/// HostServices, and offers the data operations with std::string_view in and
/// std::optional / bool out.
///
/// Errors are values: every operation is noexcept and answers false or
/// nullopt for a refused or failed call (no handler, a database that did not
/// open, a missing key, another writer holding the write transaction, out of
/// memory). lastErrorCode() gives the engine's code of the calling thread's
/// first storage error. Keys, values and sub-database names are texts: one
/// holding a NUL byte cannot travel through the SDK's interface and is refused
/// rather than cut short.
///
/// Operations may be called from several threads at once (the SDK's rules
/// apply: a write needing the write transaction while another is open fails
/// at once and is not retried).
#pragma once

#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "../config_handler.h"
#include "batch.h"
#include "handler_ref.h"
#include "host_services.h"
#include "write_txn.h"

namespace zebsdk {
namespace client {

/// Immediate: committed before the call returns. Deferred: queued until the
/// next flush (the maintenance thread's, flush(), or the handler's end); reads
/// do not see it until then.
enum class Commit { Immediate, Deferred };
/// AllOrNothing: one failing item leaves nothing of the batch stored (for
/// multiRead: an absent key makes the whole read fail). BestEffort: failing
/// items are skipped.
enum class Batch { AllOrNothing, BestEffort };

namespace detail {

/// The SDK's only database kind.
constexpr DbType kConfigDb = 0;

inline bool isText(std::string_view s) noexcept {
  return s.find('\0') == std::string_view::npos;
}

/// A NUL-terminated copy of a text; nullopt when it holds a NUL byte.
inline std::optional<std::string> cText(std::string_view s) {
  if (!isText(s)) return std::nullopt;
  return std::string(s);
}

template <class Keys>
bool toStringList(const Keys& keys, StringList* out) {
  std::vector<std::string> items;
  for (const auto& key : keys) {
    const std::string_view k(key);
    if (!isText(k)) return false;
    items.emplace_back(k);
  }
  *out = StringList(std::move(items));
  return true;
}

template <class Pairs>
bool toConfigs(const Pairs& pairs, Configs* out) {
  for (const auto& pair : pairs) {
    const std::string_view k(pair.first), v(pair.second);
    if (!isText(k) || !isText(v) || !out->set(k, v)) return false;
  }
  return true;
}

/// A ConfigBuffer whose array (from the SDK, on the shared heap) is freed here.
struct OwnedBuffer {
  ConfigBuffer raw{nullptr, 0};
  OwnedBuffer() = default;
  OwnedBuffer(const OwnedBuffer&) = delete;
  OwnedBuffer& operator=(const OwnedBuffer&) = delete;
  ~OwnedBuffer() { zebsdk::sharedHeapFree(raw.data); }
  std::string str() const {
    return raw.data && raw.length > 0 ? std::string(raw.data, static_cast<size_t>(raw.length))
                                      : std::string();
  }
};

}  // namespace detail

/// The store of the process, through one handler reference: every data operation as a noexcept call with
/// standard types. Failures are values (false, nullopt); lastErrorCode() gives the engine's code. Keys and
/// values holding a NUL byte are refused. Movable, not copyable; the last reference in the process closes the
/// store.
class Store {
 public:
  /// Holds nothing; every operation fails.
  Store() noexcept = default;
  /// Wraps a reference whose handler the host initializes itself.
  explicit Store(HandlerRef ref) noexcept : ref_(std::move(ref)) {}

  /// Installs services as the process's current set (host_services.h), takes
  /// a handler reference through exports and initializes the handler with the
  /// client layer's callbacks. A handler already initialized in this process
  /// keeps the callbacks it has. Holds nothing when the SDK cannot be reached.
  static Store open(const HostServices& services, Exports exports = linkedExports()) noexcept {
    Store store;
    try {
      installServices(services);
    } catch (...) {
      return store;
    }
    store.ref_ = HandlerRef::acquire(std::move(exports));
    if (!store.ref_) return store;
    try {
      ServiceArgs args;
      store.ref_->init(&args);
    } catch (...) {
      store.ref_.reset();
    }
    return store;
  }

  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;
  /// Takes other's reference.
  Store(Store&&) noexcept = default;
  /// Gives this reference back, then takes other's.
  Store& operator=(Store&&) noexcept = default;
  ~Store() = default;

  /// True when holding a handler reference.
  explicit operator bool() const noexcept { return static_cast<bool>(ref_); }
  /// The raw interface, for what the client layer does not wrap (factory
  /// configuration, performance callbacks).
  IConfigHandler* handler() const noexcept { return ref_.get(); }
  /// The handler reference.
  const HandlerRef& ref() const noexcept { return ref_; }
  /// Gives the handler reference back; the Store then holds nothing.
  void close() noexcept { ref_.reset(); }

  /// The value of key, nullopt when absent or refused.
  std::optional<std::string> get(std::string_view subDb, std::string_view key) const noexcept {
    if (!ref_) return std::nullopt;
    try {
      auto s = detail::cText(subDb), k = detail::cText(key);
      if (!s || !k) return std::nullopt;
      detail::OwnedBuffer buffer;
      if (!ref_->getValue(s->c_str(), k->c_str(), &buffer.raw, detail::kConfigDb)) return std::nullopt;
      return buffer.str();
    } catch (...) {
      return std::nullopt;
    }
  }

  /// Writes value under key: committed before it returns (Commit::Immediate) or queued until the next flush
  /// (Commit::Deferred).
  bool set(std::string_view subDb, std::string_view key, std::string_view value,
           Commit commit = Commit::Immediate) noexcept {
    if (!ref_) return false;
    try {
      auto s = detail::cText(subDb), k = detail::cText(key), v = detail::cText(value);
      if (!s || !k || !v) return false;
      return ref_->setValue(s->c_str(), k->c_str(), v->c_str(), commit == Commit::Immediate,
                            detail::kConfigDb);
    } catch (...) {
      return false;
    }
  }

  /// Removing an absent key succeeds.
  bool remove(std::string_view subDb, std::string_view key, Commit commit = Commit::Immediate) noexcept {
    if (!ref_) return false;
    try {
      auto s = detail::cText(subDb), k = detail::cText(key);
      if (!s || !k) return false;
      return ref_->remove(s->c_str(), k->c_str(), commit == Commit::Immediate, detail::kConfigDb);
    } catch (...) {
      return false;
    }
  }

  /// Writes every deferred write now.
  void flush() noexcept {
    if (!ref_) return;
    try {
      ref_->flushDb(detail::kConfigDb);
    } catch (...) {
    }
  }

  /// Deletes a sub-database with its contents (an absent one succeeds).
  bool dropSubDb(std::string_view subDb) noexcept {
    if (!ref_) return false;
    try {
      auto s = detail::cText(subDb);
      return s && ref_->dropSubDb(s->c_str(), detail::kConfigDb);
    } catch (...) {
      return false;
    }
  }

  /// pairs: any range of pair-likes whose first and second convert to
  /// std::string_view (std::map, std::vector<std::pair<...>>, ...). One
  /// transaction.
  template <class Pairs>
  bool multiWrite(std::string_view subDb, const Pairs& pairs, Batch batch = Batch::AllOrNothing) noexcept {
    if (!ref_) return false;
    try {
      auto s = detail::cText(subDb);
      Configs bag;
      if (!s || !detail::toConfigs(pairs, &bag)) return false;
      return ref_->multiWrite(s->c_str(), &bag, batch == Batch::AllOrNothing, detail::kConfigDb);
    } catch (...) {
      return false;
    }
  }

  /// keys: any range of texts convertible to std::string_view.
  template <class Keys>
  bool multiRemove(std::string_view subDb, const Keys& keys, Batch batch = Batch::AllOrNothing) noexcept {
    if (!ref_) return false;
    try {
      auto s = detail::cText(subDb);
      StringList list;
      if (!s || !detail::toStringList(keys, &list)) return false;
      return ref_->multiRemove(s->c_str(), &list, batch == Batch::AllOrNothing, detail::kConfigDb);
    } catch (...) {
      return false;
    }
  }

  /// The values found, by key. With BestEffort absent keys are simply not in
  /// the result; with AllOrNothing one absent key gives nullopt.
  template <class Keys>
  std::optional<std::map<std::string, std::string>> multiRead(
      std::string_view subDb, const Keys& keys, Batch batch = Batch::BestEffort) const noexcept {
    if (!ref_) return std::nullopt;
    try {
      auto s = detail::cText(subDb);
      StringList list;
      if (!s || !detail::toStringList(keys, &list)) return std::nullopt;
      Configs out;
      if (!ref_->multiRead(s->c_str(), &list, &out, batch == Batch::AllOrNothing, detail::kConfigDb) ||
          out.failed()) {
        return std::nullopt;
      }
      std::map<std::string, std::string> result;
      for (const auto& pair : out.pairs()) result.emplace(pair.first, pair.second);
      return result;
    } catch (...) {
      return std::nullopt;
    }
  }

  /// In one transaction: empty the sub-database when clearFirst, then remove
  /// keysToRemove, then write pairsToWrite.
  template <class Keys, class Pairs>
  bool overwrite(std::string_view subDb, bool clearFirst, const Keys& keysToRemove, const Pairs& pairsToWrite,
                 Batch batch = Batch::AllOrNothing) noexcept {
    if (!ref_) return false;
    try {
      auto s = detail::cText(subDb);
      StringList keys;
      Configs pairs;
      if (!s || !detail::toStringList(keysToRemove, &keys) || !detail::toConfigs(pairsToWrite, &pairs)) {
        return false;
      }
      OverwriteRequest request{clearFirst, &keys, &pairs};
      return ref_->overWrite(s->c_str(), &request, batch == Batch::AllOrNothing, detail::kConfigDb);
    } catch (...) {
      return false;
    }
  }

  /// The keys of a sub-database in the store's order; nullopt when it does not
  /// exist or cannot be read.
  std::optional<std::vector<std::string>> subDbKeys(std::string_view subDb) const noexcept {
    if (!ref_) return std::nullopt;
    try {
      auto s = detail::cText(subDb);
      StringList out;
      if (!s || !ref_->subDbKeys(s->c_str(), &out, detail::kConfigDb) || out.failed()) return std::nullopt;
      return out.take();
    } catch (...) {
      return std::nullopt;
    }
  }

  /// The names of every sub-database; nullopt when they cannot be read.
  std::optional<std::vector<std::string>> subDbNames() const noexcept {
    if (!ref_) return std::nullopt;
    try {
      StringList out;
      if (!ref_->subDbNames(&out, detail::kConfigDb) || out.failed()) return std::nullopt;
      return out.take();
    } catch (...) {
      return std::nullopt;
    }
  }

  /// Opens a write transaction on subDb; check it with its operator bool and,
  /// when false, status(). See write_txn.h.
  WriteTxn beginWrite(std::string_view subDb) noexcept {
    if (!ref_) return WriteTxn();
    IWriteTxn* txn = nullptr;
    try {
      auto s = detail::cText(subDb);
      txn = ref_->createWriteTxn(detail::kConfigDb);
      if (!txn) return WriteTxn();
      // A name with a NUL byte is begun as null: the handle then reports
      // kNullName.
      const bool begun = txn->begin(s ? s->c_str() : nullptr);
      return WriteTxn(ref_.get(), txn, begun);
    } catch (...) {
      return txn ? WriteTxn(ref_.get(), txn, false) : WriteTxn();
    }
  }

  /// The database folder in use; nullopt when the store has none.
  std::optional<std::string> dbPath() const noexcept {
    if (!ref_) return std::nullopt;
    try {
      const char* path = ref_->getDbName(detail::kConfigDb);
      if (!path) return std::nullopt;
      return std::string(path);
    } catch (...) {
      return std::nullopt;
    }
  }

  /// Takes a backup copy now when the store is writable.
  void backupNow() noexcept {
    if (!ref_) return;
    try {
      ref_->backupNow();
    } catch (...) {
    }
  }

  /// The engine code of the calling thread's first storage error; 0 if none.
  int32_t lastErrorCode() const noexcept {
    if (!ref_) return 0;
    try {
      return ref_->lastErrorCode();
    } catch (...) {
      return 0;
    }
  }

 private:
  HandlerRef ref_;
};

}  // namespace client
}  // namespace zebsdk
