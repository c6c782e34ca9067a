// Where the test write keeps the time stamp that every process of a
// database shares, and the ageing that makes the next open prove a database
// writable again (a copied or switched-to file carries a stamp from its
// past, often young enough to spare the test write).
#pragma once

#include "storage/kdatabase.h"

namespace zebsdk {

constexpr const char kStampSubDb[] = "maintable";
constexpr const char kStampKey[] = "tessarooffice/plugins/zebhubsdk/mdbx_open_timestamp";

// Writes the stamp as "0" at once; what the write answered (the database
// refuses even that otherwise).
inline WriteResult ageTestWriteStamp(KDataBase* db) {
  if (db == nullptr) return WriteResult::failedBecause("no database");
  return db->setValueNow(kStampSubDb, kStampKey, "0");
}

}  // namespace zebsdk
