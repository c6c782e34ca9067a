// Where the test write keeps the time stamp that every process of a
// database shares, and the ageing that makes the next open prove a database
// writable again (a copied or switched-to file carries a stamp from its
// past, often young enough to spare the test write).
#pragma once

#include "storage/kdatabase.h"

namespace zebsdk {

constexpr const char kStampSubDb[] = "maintable";
constexpr const char kStampKey[] = "tessarooffice/plugins/zebhubsdk/mdbx_open_timestamp";

// Writes the stamp as "0" at once; false when the database refuses even that.
inline bool ageTestWriteStamp(KDataBase* db) {
  return db != nullptr && db->setValue(kStampSubDb, kStampKey, "0", true);
}

}  // namespace zebsdk
