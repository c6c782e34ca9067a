// ZEBReportArgs: the SDK's IConfigs, an insertion-ordered text dictionary.
// No lock of its own: the report holder serialises access to its bags.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include <zebsdk/host_types.h>

namespace zebsdk {

class ZEBReportArgs : public IConfigs {
 public:
  ZEBReportArgs() = default;
  ~ZEBReportArgs() override = default;

  void setValue(const char* key, int32_t keyLen, const char* value, int32_t valueLen) override;
  void setValue(const char* key, const char* value) override;
  void remove(const char* key) override;
  const char* keyAt(uint64_t index) override;
  const char* getValue(const char* key) override;
  const char* valueAt(uint64_t index) override;
  uint64_t count() override;
  void clear() override;

 private:
  // Every key once, in first-insertion order; the same key set as values_.
  std::vector<std::string> keys_;
  std::unordered_map<std::string, std::string> values_;
};

}  // namespace zebsdk
