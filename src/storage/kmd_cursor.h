// KMdCursor: one engine cursor on the table of a transaction, giving ordered
// access to its keys. Results are engine codes: 0, MDBX_NOTFOUND when there
// is no such position (never logged), another code on failure (logged, and
// recorded as the thread's error), MDBX_EINVAL when no engine cursor is held
// or a read-only cursor is asked to write (neither logged). Out values point
// into the map: valid while the transaction lives and the cursor has not
// moved. A cursor is destroyed before its transaction and used on that
// transaction's thread; it takes no lock. The numbers are the interface's
// slots, in their fixed order.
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

  // Closes the engine cursor (close).
  virtual ~KMdCursor();  // 0
  // Whether writes are refused; the base class answers false.
  virtual bool isReadOnly() const;  // 1
  // The engine's cursor get with op: key and data in and out as op uses them.
  virtual uint32_t get(KMdVal& key, KMdVal& data, MDBX_cursor_op op);  // 2
  // Moves to key exactly; its pair into outKey and outData.
  virtual uint32_t find(const KMdVal& key, KMdVal& outKey, KMdVal& outData);  // 3
  // Moves to the first key not below key; its pair into outKey and outData.
  virtual uint32_t lowerBound(const KMdVal& key, KMdVal& outKey, KMdVal& outData);  // 4
  // get for a step op (next, prev and their forms); NOTFOUND past the end.
  virtual uint32_t nextprev(KMdVal& key, KMdVal& data, MDBX_cursor_op op);  // 5
  // The pair after the current one (the first when not yet placed).
  virtual uint32_t next(KMdVal& key, KMdVal& data);  // 6
  // The pair before the current one (the last when not yet placed).
  virtual uint32_t prev(KMdVal& key, KMdVal& data);  // 7
  // get for a placing op (current, first, last).
  virtual uint32_t currentlast(KMdVal& key, KMdVal& data, MDBX_cursor_op op);  // 8
  // The pair the cursor is on, without moving.
  virtual uint32_t current(KMdVal& key, KMdVal& data);  // 9
  // Moves to the last pair; NOTFOUND for an empty table.
  virtual uint32_t last(KMdVal& key, KMdVal& data);  // 10
  // Moves to the first pair; NOTFOUND for an empty table.
  virtual uint32_t first(KMdVal& key, KMdVal& data);  // 11
  // Closes the engine cursor; a repeated call does nothing.
  virtual void close();  // 12
  // The engine's cursor put with flags (MDBX_put_flags_t); EINVAL when
  // read-only.
  virtual uint32_t put(const KMdVal& key, KMdVal& data, uint32_t flags);  // 13
  // The same, for a key the caller may not keep const.
  virtual uint32_t put(KMdVal& key, KMdVal& data, uint32_t flags);  // 14
  // Deletes the pair the cursor is on; EINVAL when read-only.
  virtual uint32_t del(uint32_t flags);  // 15
  // True when no cursor is held or it is on no pair (not placed, or past
  // the end); an engine failure answers false.
  virtual bool eof();  // 16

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
