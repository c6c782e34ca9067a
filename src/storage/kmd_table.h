// KMdTable: the handle of one named engine table inside an environment
// (-1 when none). Destroying it does not close the handle.
#pragma once

#include <cstdint>
#include <string>

#include <mdbx.h>

namespace zebsdk {

class KMdTable {
 public:
  static constexpr int32_t kInvalid = -1;
  static bool isValidDbi(int64_t dbi) { return dbi >= 0; }

  KMdTable() = default;
  ~KMdTable() = default;
  KMdTable(const KMdTable&) = delete;
  KMdTable& operator=(const KMdTable&) = delete;

  // mdbx_dbi_open of name (empty: the unnamed main table) with flags; false
  // with the failure report, or when both handles are null.
  bool createTable(MDBX_env* env, MDBX_txn* txn, const std::string& name, uint32_t flags);
  // mdbx_dbi_close when the handle is valid and env not null; the handle is
  // -1 afterwards in every case.
  void closeTable(MDBX_env* env);

  int32_t dbi() const { return dbi_; }
  bool isValid() const { return isValidDbi(dbi_); }
  void setDbi(int32_t dbi) { dbi_ = dbi; }
  // The engine's code of the last createTable (0 when it succeeded).
  int openRc() const { return openRc_; }

 private:
  int32_t dbi_ = kInvalid;
  int openRc_ = 0;
};

}  // namespace zebsdk
