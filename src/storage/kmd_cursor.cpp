/*
 * Wraps one engine cursor and hands the engine's result codes back as unsigned numbers.
 * Positioning and reading calls meet in read, puts in write, where the check for a held cursor and
 * the logging sit. The callers of read pass their own tag and line, so a log entry names the
 * wrapper rather than the shared helper. The one state is cursor_, set by init and cleared by
 * close.
 */
#include "storage/kmd_cursor.h"

#include "storage/kmd_error.h"

namespace zebsdk {

namespace {
constexpr uint32_t kInvalidParameter = static_cast<uint32_t>(MDBX_EINVAL);
}  // namespace

KMdCursor::~KMdCursor() {
  close();
}

bool KMdCursor::isReadOnly() const {
  return false;
}

bool KMdCursor::init(MDBX_txn* txn, const uint32_t* dbi) {
  if (txn == nullptr || dbi == nullptr) return false;
  // A held cursor wins over the arguments: txn and dbi are ignored, so moving to another
  // transaction takes close first.
  if (cursor_ != nullptr) return true;
  MDBX_cursor* cursor = nullptr;
  const int rc = mdbx_cursor_open(txn, static_cast<MDBX_dbi>(*dbi), &cursor);
  if (rc != MDBX_SUCCESS) {
    reportEngineCode("KMdCursor::init", __LINE__, "mdbx_cursor_open failed: ", rc);
    return false;
  }
  cursor_ = cursor;
  return true;
}

uint32_t KMdCursor::read(KMdVal& key, KMdVal& data, MDBX_cursor_op op, const char* tag, uint32_t site,
                         const char* prefix) {
  if (cursor_ == nullptr) return kInvalidParameter;
  const int rc = mdbx_cursor_get(cursor_, key.raw(), data.raw(), op);
  if (rc != MDBX_SUCCESS && rc != MDBX_NOTFOUND) reportEngineCode(tag, site, prefix, rc);
  // Negative engine codes wrap: MDBX_NOTFOUND, -30798, leaves as 4294936498, so callers must cast
  // before comparing.
  return static_cast<uint32_t>(rc);
}

uint32_t KMdCursor::get(KMdVal& key, KMdVal& data, MDBX_cursor_op op) {
  return read(key, data, op, "KMdCursor::get", __LINE__, "Unable to get from cursor: ");
}

uint32_t KMdCursor::find(const KMdVal& key, KMdVal& outKey, KMdVal& outData) {
  if (cursor_ == nullptr) return kInvalidParameter;
  outKey.val = key.val;
  return read(outKey, outData, MDBX_SET, "KMdCursor::find", __LINE__, "Unable to find from cursor: ");
}

uint32_t KMdCursor::lowerBound(const KMdVal& key, KMdVal& outKey, KMdVal& outData) {
  if (cursor_ == nullptr) return kInvalidParameter;
  // The engine takes the sought key and returns the found one through the same argument. With keys
  // a and c, seeking b leaves c in outKey.
  outKey.val = key.val;
  return read(outKey, outData, MDBX_SET_RANGE, "KMdCursor::lowerBound", __LINE__,
              "Unable to lower_bound from cursor: ");
}

uint32_t KMdCursor::nextprev(KMdVal& key, KMdVal& data, MDBX_cursor_op op) {
  return read(key, data, op, "KMdCursor::nextprev", __LINE__, "Unable to prevnext from cursor: ");
}

uint32_t KMdCursor::next(KMdVal& key, KMdVal& data) {
  return nextprev(key, data, MDBX_NEXT);
}

uint32_t KMdCursor::prev(KMdVal& key, KMdVal& data) {
  return nextprev(key, data, MDBX_PREV);
}

uint32_t KMdCursor::currentlast(KMdVal& key, KMdVal& data, MDBX_cursor_op op) {
  return read(key, data, op, "KMdCursor::currentlast", __LINE__, "Unable to next from cursor: ");
}

uint32_t KMdCursor::current(KMdVal& key, KMdVal& data) {
  return currentlast(key, data, MDBX_GET_CURRENT);
}

uint32_t KMdCursor::last(KMdVal& key, KMdVal& data) {
  return currentlast(key, data, MDBX_LAST);
}

uint32_t KMdCursor::first(KMdVal& key, KMdVal& data) {
  return currentlast(key, data, MDBX_FIRST);
}

void KMdCursor::close() {
  if (cursor_ == nullptr) return;
  mdbx_cursor_close(cursor_);
  // Null here keeps the destructor from closing twice and lets init open a new cursor.
  cursor_ = nullptr;
}

uint32_t KMdCursor::write(const KMdVal& key, KMdVal& data, uint32_t flags) {
  if (cursor_ == nullptr || isReadOnly()) return kInvalidParameter;
  const int rc = mdbx_cursor_put(cursor_, key.raw(), data.raw(), static_cast<MDBX_put_flags_t>(flags));
  // Unlike read, every code but success is logged, even MDBX_KEYEXIST from a put that asked not to
  // overwrite.
  if (rc != MDBX_SUCCESS) reportEngineCode("KMdCursor::put", __LINE__, "mdbx_cursor_put: ", rc);
  return static_cast<uint32_t>(rc);
}

uint32_t KMdCursor::put(const KMdVal& key, KMdVal& data, uint32_t flags) {
  return write(key, data, flags);
}

uint32_t KMdCursor::put(KMdVal& key, KMdVal& data, uint32_t flags) {
  return write(key, data, flags);
}

uint32_t KMdCursor::del(uint32_t flags) {
  if (cursor_ == nullptr || isReadOnly()) return kInvalidParameter;
  const int rc = mdbx_cursor_del(cursor_, static_cast<MDBX_put_flags_t>(flags));
  if (rc != MDBX_SUCCESS) reportEngineCode("KMdCursor::del", __LINE__, "mdbx_cursor_del: ", rc);
  return static_cast<uint32_t>(rc);
}

bool KMdCursor::eof() {
  if (cursor_ == nullptr) return true;
  // Compared with MDBX_RESULT_TRUE because error codes are nonzero too; a plain truth test would
  // take a failure for the end.
  return mdbx_cursor_eof(cursor_) == MDBX_RESULT_TRUE;
}

}  // namespace zebsdk
