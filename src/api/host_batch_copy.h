// The host's batch objects (IStringList, IConfigs, OverwriteRequest) copied
// into the SDK's own memory before the store is touched. A host object may
// be slow (a bag over a remote service), block, or call back into the SDK;
// read inside the write transaction, it would hold every program of the
// suite off the store's writer for as long. The copy is read whole first,
// and the write transaction then sees only SDK code.
//
// The copy is bounded: its texts plus a fixed allowance per item stay under
// kMaxCopiedBytes (the store's size limit: a batch larger than that could
// never commit). A larger batch is refused before anything is written.
//
// Items keep their order and their gaps: a host item that names no text
// (a null key) stays a null item, so the write counts it as failed exactly
// as it did on the host's object.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <zebsdk/host_types.h>

namespace zebsdk {

// The most one batch's copy may hold, in bytes.
constexpr size_t kMaxCopiedBytes = size_t{224} << 20;
// What each item counts on top of its texts: the strings and slots that hold
// them.
constexpr size_t kCopiedItemBytes = 64;

class CopiedKeys final : public IStringList {
 public:
  CopiedKeys() = default;
  ~CopiedKeys() override = default;
  // Not copyable: the texts handed out point into this object.
  CopiedKeys(const CopiedKeys&) = delete;
  CopiedKeys& operator=(const CopiedKeys&) = delete;

  // Replaces the contents with every text of host; false (logged under tag)
  // when the copy would pass limit bytes. May throw (the host's object, or
  // memory running out).
  [[nodiscard]] bool copyFrom(IStringList* host, const char* tag, size_t limit = kMaxCopiedBytes);
  // What the copy counts against the bound.
  size_t bytes() const { return bytes_; }

  void add(const char* text) override;
  void clear() override;
  const char* at(uint64_t index) override;
  uint64_t size() override;

 private:
  std::vector<std::optional<std::string>> texts_;
  size_t bytes_ = 0;
};

class CopiedPairs final : public IConfigs {
 public:
  CopiedPairs() = default;
  ~CopiedPairs() override = default;
  // Not copyable: the texts handed out point into this object.
  CopiedPairs(const CopiedPairs&) = delete;
  CopiedPairs& operator=(const CopiedPairs&) = delete;

  // Replaces the contents with what host answers for each index: the key
  // keyAt(i) and the value getValue(key) (the calls the write makes on a
  // host's bag). A null value is kept as null. False (logged under tag)
  // when the copy would pass limit bytes. May throw.
  [[nodiscard]] bool copyFrom(IConfigs* host, const char* tag, size_t limit = kMaxCopiedBytes);

  void setValue(const char* key, int32_t keyLen, const char* value, int32_t valueLen) override;
  void setValue(const char* key, const char* value) override;
  void remove(const char* key) override;
  const char* keyAt(uint64_t index) override;
  const char* getValue(const char* key) override;
  const char* valueAt(uint64_t index) override;
  uint64_t count() override;
  void clear() override;

 private:
  struct Item {
    std::optional<std::string> key;
    std::optional<std::string> value;
  };
  void reindex();
  std::vector<Item> items_;
  // The first item of each key.
  std::unordered_map<std::string, size_t> index_;
};

// An OverwriteRequest whose list and bag are copies.
class CopiedOverwrite {
 public:
  CopiedOverwrite() = default;
  CopiedOverwrite(const CopiedOverwrite&) = delete;
  CopiedOverwrite& operator=(const CopiedOverwrite&) = delete;

  // Copies host's parts (a null part stays null); false as for the copies,
  // with both parts counted against one limit. May throw.
  [[nodiscard]] bool copyFrom(const OverwriteRequest& host, const char* tag, size_t limit = kMaxCopiedBytes);
  // The request over the copies; valid while this object lives.
  OverwriteRequest* request() { return &request_; }

 private:
  CopiedKeys keys_;
  CopiedPairs pairs_;
  OverwriteRequest request_{false, nullptr, nullptr};
};

}  // namespace zebsdk
