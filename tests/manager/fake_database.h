// A KDataBase of the tests' own: values in a map, writes that can be made to
// fail or to meet a busy writer, and a record of the calls the manager and
// its maintenance task make.
#pragma once

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "storage/kdatabase.h"

namespace zebtest {

// Calls that change or walk the database end in note(), which records a name in calls_ and hands
// back a preset answer, while getValue and setValueNow work on the values_ map. The queries
// dbName, isValid, isWriteOk and errorCode leave no record, so a test can compare calls() with an
// exact list. The public fields are not guarded by mutex_: set them while no other thread is
// calling.
class FakeDatabase : public zebsdk::KDataBase {
 public:
  enum class WriteMode { Ok, Fail, Busy };

  // Answer of every routed operation that returns bool.
  bool answer = true;
  // How setValue behaves; busyWrites counts down the Busy answers first.
  WriteMode writeMode = WriteMode::Ok;
  int busyWrites = 0;
  int failCode = 0;  // the code a failing write answers
  bool open = true;

  // Gives a copy, so a test can walk it while further calls are recorded.
  std::vector<std::string> calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  void clearCalls() {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.clear();
  }
  // A key that is absent and a key holding an empty value both give ""; getValue tells them apart
  // by its return value.
  std::string stored(const std::string& key) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = values_.find(key);
    return it == values_.end() ? "" : it->second;
  }
  // Seeds a value directly: neither writeMode nor busyWrites applies, and nothing is recorded.
  void store(const std::string& key, const std::string& value) {
    std::lock_guard<std::mutex> lock(mutex_);
    values_[key] = value;
  }

  // Answers with the open flag but does not set it, so after closeDb both openDb and reopenDb
  // answer false until a test sets open again.
  bool openDb(const char*) override { return note("openDb", open); }
  bool reopenDb() override { return note("reopenDb", open); }
  void closeDb() override {
    note("closeDb", true);
    open = false;
  }
  bool getValue(const char*, const char* key, ConfigBuffer* buffer) override {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(std::string("getValue:") + key);
    auto it = values_.find(key);
    if (it == values_.end()) return false;
    // The buffer's old data is freed, so it must be null or come from malloc. A stored "v" then
    // takes 2 bytes with its terminator and reports length 1; on a miss the buffer is left
    // untouched.
    std::free(buffer->data);
    buffer->data = static_cast<char*>(std::malloc(it->second.size() + 1));
    std::memcpy(buffer->data, it->second.c_str(), it->second.size() + 1);
    buffer->length = static_cast<int32_t>(it->second.size());
    return true;
  }
  bool setValue(const char* subDbName, const char* key, const char* value, bool) override {
    return setValueNow(subDbName, key, value).isOk();
  }
  zebsdk::WriteResult setValueNow(const char*, const char* key, const char* value) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // Recorded before the outcome is decided, so refused attempts can be counted too. The
    // sub-database name is ignored: the same key in two of them is one entry.
    calls_.push_back(std::string("setValue:") + key);
    if (writeMode == WriteMode::Busy || busyWrites > 0) {
      // In Busy mode the counter may already be 0 and must not go below it.
      if (busyWrites > 0) --busyWrites;
      return zebsdk::WriteResult::busy();
    }
    if (writeMode == WriteMode::Fail) return zebsdk::WriteResult::failed(failCode);
    values_[key] = value;
    return zebsdk::WriteResult::ok();
  }
  bool remove(const char*, const char*, bool) override { return note("remove", answer); }
  void flushAll() override { note("flushAll", true); }
  void flush(const char*) override { note("flush", true); }
  const char* dbName() override { return "/fake/db"; }
  // writeOk_ starts false, so a new fake is not valid until setWriteOk(true), even though open is
  // true.
  bool isValid() override { return open && writeOk_; }
  bool isWriteOk() override { return writeOk_; }
  void setWriteOk(bool ok) override {
    note(ok ? "setWriteOk:1" : "setWriteOk:0", true);
    writeOk_ = ok;
  }
  bool backupDb(const char*) override { return note("backupDb", answer); }
  bool restoreDb(const char*) override { return note("restoreDb", answer); }
  bool cleanupDb() override { return note("cleanupDb", answer); }
  int32_t errorCode() override { return 0; }
  bool dropSubDb(const char*) override { return note("dropSubDb", answer); }
  bool multiWrite(const char*, IConfigs*, bool) override { return note("multiWrite", answer); }
  bool multiRemove(const char*, IStringList*, bool) override { return note("multiRemove", answer); }
  bool multiRead(const char*, IStringList*, IConfigs*, bool) override { return note("multiRead", answer); }
  bool overwrite(const char*, OverwriteRequest*, bool) override { return note("overwrite", answer); }
  bool subDbNames(IStringList*) override { return note("subDbNames", answer); }
  bool subDbKVs(const char*, IConfigs*) override { return note("subDbKVs", answer); }
  bool subDbKeys(const char*, IStringList*) override { return note("subDbKeys", answer); }
  IWriteTxn* createWriteTxn() override {
    note("createWriteTxn", true);
    return nullptr;
  }
  bool clearByWriteTxn(IWriteTxn*, bool) override { return note("clearByWriteTxn", answer); }
  bool setValueByWriteTxn(IWriteTxn*, const char*, const char*) override {
    return note("setValueByWriteTxn", answer);
  }
  void releaseWriteTxn(IWriteTxn* txn) override {
    note("releaseWriteTxn", true);
    // Releasing ends the handle's life; the caller must not use it afterwards.
    delete txn;
  }

 private:
  // Takes mutex_ itself, and the mutex is not recursive, so it must not be called with the lock
  // held. That is why getValue and setValueNow append to calls_ directly.
  bool note(const char* call, bool result) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(call);
    return result;
  }

  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
  std::map<std::string, std::string> values_;
  bool writeOk_ = false;
};

}  // namespace zebtest
