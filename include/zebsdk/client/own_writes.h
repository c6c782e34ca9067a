/// \file
/// OwnWrites: the last few values this process left at each key through the
/// client layer's Store, kept only while a Watcher that leaves out its own
/// process's changes runs. Such a watcher drops an event whose value is one
/// of them (a read may come after later writes were noted, so the last one
/// alone would not do); a removal also counts as its own when this process
/// dropped the sub-database since the oldest of them.
///
/// Limits, by construction: writes made through a WriteTxn or the raw handler
/// are not noted and show as anyone's; a change by another process to one of
/// those values is taken for this process's own.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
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
      ++seq_;
      if (entry.values.empty()) entry.firstSeq = seq_;
      entry.values.push_back(value ? std::optional<std::string>(std::string(*value)) : std::nullopt);
      if (entry.values.size() > kKept) {
        entry.values.pop_front();
        entry.firstSeq = seq_;  // newer than the truth: a drop must be recent to count
      }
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

  /// True when value at (subDb, key) is one this process left there.
  bool mine(const std::string& subDb, const std::string& key, const std::optional<std::string>& value) const {
    std::lock_guard<std::mutex> lock(mutex_);
    uint64_t since = 0;
    if (auto k = keys_.find({subDb, key}); k != keys_.end()) {
      const auto& values = k->second.values;
      if (std::find(values.begin(), values.end(), value) != values.end()) return true;
      since = k->second.firstSeq;
    }
    auto d = drops_.find(subDb);
    return !value && d != drops_.end() && d->second > since;
  }

 private:
  OwnWrites() = default;

  static constexpr size_t kKept = 8;
  struct Entry {
    std::deque<std::optional<std::string>> values;  // oldest first, at most kKept
    uint64_t firstSeq = 0;                          // when the oldest kept was noted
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
