// KMdCursor: one engine cursor on the table of a transaction, giving ordered
// access to its keys. Results are engine codes: 0, MDBX_NOTFOUND when there
// is no such position (never logged), another code on failure, MDBX_EINVAL
// when no engine cursor is held or a read-only cursor is asked to write. Out
// values point into the map: valid while the transaction lives and the
// cursor has not moved. A cursor is destroyed before its transaction and
// used on that transaction's thread.
#pragma once

#include <cstdint>

#include <mdbx.h>

#include "storage/kmd_val.h"

namespace zebsdk {

class KMdCursor {
 public:
  KMdCursor() = default;
  KMdCursor(const KMdCursor&) = delete;
  KMdCursor& operator=(const KMdCursor&) = delete;

  virtual ~KMdCursor();                                                             // 0
  virtual bool isReadOnly() const;                                                  // 1
  virtual uint32_t get(KMdVal& key, KMdVal& data, MDBX_cursor_op op);               // 2
  virtual uint32_t find(const KMdVal& key, KMdVal& outKey, KMdVal& outData);        // 3
  virtual uint32_t lowerBound(const KMdVal& key, KMdVal& outKey, KMdVal& outData);  // 4
  virtual uint32_t nextprev(KMdVal& key, KMdVal& data, MDBX_cursor_op op);          // 5
  virtual uint32_t next(KMdVal& key, KMdVal& data);                                 // 6
  virtual uint32_t prev(KMdVal& key, KMdVal& data);                                 // 7
  virtual uint32_t currentlast(KMdVal& key, KMdVal& data, MDBX_cursor_op op);       // 8
  virtual uint32_t current(KMdVal& key, KMdVal& data);                              // 9
  virtual uint32_t last(KMdVal& key, KMdVal& data);                                 // 10
  virtual uint32_t first(KMdVal& key, KMdVal& data);                                // 11
  virtual void close();                                                             // 12
  virtual uint32_t put(const KMdVal& key, KMdVal& data, uint32_t flags);            // 13
  virtual uint32_t put(KMdVal& key, KMdVal& data, uint32_t flags);                  // 14
  virtual uint32_t del(uint32_t flags);                                             // 15
  virtual bool eof();                                                               // 16

  // Opens the engine cursor on txn and the table *dbi; true when one is held
  // (also when it was held before: a cursor serves one transaction).
  bool init(MDBX_txn* txn, const uint32_t* dbi);
  bool isValid() const { return cursor_ != nullptr; }

 private:
  uint32_t read(KMdVal& key, KMdVal& data, MDBX_cursor_op op, const char* tag, uint32_t site,
                const char* prefix);
  uint32_t write(const KMdVal& key, KMdVal& data, uint32_t flags);

  MDBX_cursor* cursor_ = nullptr;
};

class KMdReadOnlyCursor : public KMdCursor {
 public:
  bool isReadOnly() const override { return true; }
};

class KMdReadWriteCursor : public KMdCursor {
 public:
  bool isReadOnly() const override { return false; }
};

}  // namespace zebsdk
