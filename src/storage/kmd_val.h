// KMdVal: a byte range handed to the engine (never owns the bytes); keys and
// values are stored as their bytes without a terminating NUL. KMdOutVal: a
// range the engine fills; it points into the map and is valid only while
// its transaction lives.
#pragma once

#include <cstring>
#include <string>
#include <string_view>

#include <mdbx.h>

namespace zebsdk {

struct KMdVal {
  KMdVal() : val{nullptr, 0} {}
  explicit KMdVal(const char* text) : val{const_cast<char*>(text), text ? std::strlen(text) : 0} {}
  explicit KMdVal(const std::string& text) : val{const_cast<char*>(text.data()), text.size()} {}
  explicit KMdVal(std::string_view text) : val{const_cast<char*>(text.data()), text.size()} {}
  virtual ~KMdVal() = default;
  KMdVal(const KMdVal&) = default;
  KMdVal& operator=(const KMdVal&) = default;

  const char* data() const { return static_cast<const char*>(val.iov_base); }
  size_t size() const { return val.iov_len; }
  std::string toString() const { return data() && size() > 0 ? std::string(data(), size()) : std::string(); }
  MDBX_val* raw() { return &val; }
  const MDBX_val* raw() const { return &val; }

  MDBX_val val;
};

struct KMdOutVal : KMdVal {
  KMdOutVal() = default;
};

}  // namespace zebsdk
