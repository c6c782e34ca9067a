/// \file
/// OwnWrites: what this process last wrote to each key through the client
/// layer's Store, kept only while a Watcher that leaves out its own process's
/// changes runs. Such a watcher drops an event whose value is exactly what
/// this process last wrote (or removed, or dropped) there.
///
/// Limits, by construction: writes made through a WriteTxn or the raw handler
/// are not noted and show as anyone's; a change by another process to exactly
/// the value this process last wrote to that key, seen by itself, is taken
/// for this process's own.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace zebsdk {
namespace client {
namespace detail {

class OwnWrites {
 public:
  static OwnWrites& instance() noexcept {
    static OwnWrites writes;
    return writes;
  }

  /// A watcher that leaves out own writes starts (true) or ends (false).
  void use(bool start) noexcept {
    if (start) {
      users_.fetch_add(1);
      return;
    }
    if (users_.fetch_sub(1) == 1) {
      std::lock_guard<std::mutex> lock(mutex_);
      keys_.clear();
      drops_.clear();
    }
  }
  bool active() const noexcept { return users_.load() > 0; }

  /// Noted before the write (a watcher may read right after its commit);
  /// value nullopt: a removal.
  void note(std::string_view subDb, std::string_view key, std::optional<std::string_view> value) noexcept {
    if (!active()) return;
    try {
      std::lock_guard<std::mutex> lock(mutex_);
      Entry& entry = keys_[{std::string(subDb), std::string(key)}];
      entry.value = value ? std::optional<std::string>(std::string(*value)) : std::nullopt;
      entry.seq = ++seq_;
    } catch (...) {
    }
  }
  void noteDrop(std::string_view subDb) noexcept {
    if (!active()) return;
    try {
      std::lock_guard<std::mutex> lock(mutex_);
      drops_[std::string(subDb)] = ++seq_;
    } catch (...) {
    }
  }

  /// True when value at (subDb, key) is what this process last left there.
  bool mine(const std::string& subDb, const std::string& key, const std::optional<std::string>& value) const {
    std::lock_guard<std::mutex> lock(mutex_);
    uint64_t dropped = 0;
    if (auto d = drops_.find(subDb); d != drops_.end()) dropped = d->second;
    auto k = keys_.find({subDb, key});
    if (k != keys_.end() && k->second.seq > dropped) return k->second.value == value;
    return dropped != 0 && !value;  // dropped by this process since its last write there
  }

 private:
  OwnWrites() = default;

  struct Entry {
    std::optional<std::string> value;
    uint64_t seq = 0;
  };
  std::atomic<int> users_{0};
  mutable std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, Entry> keys_;  // guarded by mutex_
  std::map<std::string, uint64_t> drops_;                      // guarded by mutex_
  uint64_t seq_ = 0;                                           // guarded by mutex_
};

}  // namespace detail
}  // namespace client
}  // namespace zebsdk
