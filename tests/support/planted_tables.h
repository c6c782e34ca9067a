// Tables planted with the engine alone, past what the SDK would create: an
// earlier version's processes could each add their own and together pass any
// limit. Header-only, as only tests that link the engine use it.
#pragma once

#include <cstdint>
#include <string>

#include <gtest/gtest.h>
#include <mdbx.h>

namespace zebtest {

// Adds count tables "p0".."p<count-1>" to the store in folder, each holding
// k=v, in one commit. upperBytes raises the file's upper size first (-1
// keeps it), for stores that would not hold them otherwise.
inline void plantTables(const std::string& folder, int count, intptr_t upperBytes = -1) {
  MDBX_env* env = nullptr;
  ASSERT_EQ(mdbx_env_create(&env), MDBX_SUCCESS);
  mdbx_env_set_option(env, MDBX_opt_max_db, 1024);
  if (upperBytes >= 0) {
    mdbx_env_set_geometry(env, -1, -1, upperBytes, -1, -1, -1);
  }
  ASSERT_EQ(mdbx_env_open(env, folder.c_str(), MDBX_ACCEDE | MDBX_WRITEMAP, 0640), MDBX_SUCCESS);
  MDBX_txn* txn = nullptr;
  ASSERT_EQ(mdbx_txn_begin(env, nullptr, MDBX_TXN_READWRITE, &txn), MDBX_SUCCESS);
  for (int i = 0; i < count; ++i) {
    const std::string name = "p" + std::to_string(i);
    MDBX_dbi dbi = 0;
    ASSERT_EQ(mdbx_dbi_open(txn, name.c_str(), MDBX_CREATE, &dbi), MDBX_SUCCESS);
    MDBX_val key{const_cast<char*>("k"), 1}, value{const_cast<char*>("v"), 1};
    ASSERT_EQ(mdbx_put(txn, dbi, &key, &value, MDBX_UPSERT), MDBX_SUCCESS);
  }
  ASSERT_EQ(mdbx_txn_commit(txn), MDBX_SUCCESS);
  mdbx_env_close(env);
}

}  // namespace zebtest
