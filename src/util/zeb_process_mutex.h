// The process marker: tells whether another suite process of this user
// already holds the fixed name. Used purely as a marker, never as a lock
// around work. The answer is taken once, at construction. On POSIX the
// marker is a file beside the store it guards (in the folder given), so
// every process of that store sees it whatever its session; Windows uses a
// named object of the logon session and ignores the folder.
#pragma once

#include <memory>
#include <string>

#include "util/sys_result.h"

namespace zebsdk {

// The fixed name shared by all suite processes.
constexpr const char* kProcessMutexName = "__#_ZEBSDK_NEW_TESSARO_PROCESS_EXIST_KEY_#__";

class ZEBProcessMutexImpl {
 public:
  virtual ~ZEBProcessMutexImpl() = default;
  // The name was present (or could not be opened) when this object was built.
  virtual bool isExist() = 0;
  // Why the marker could not be set up (which counts as present); a
  // success when it was asked.
  virtual const zebutil::SysResult& failure() const = 0;
};

// The platform's implementation (process_mutex_posix.cpp or _win.cpp); the
// marker stays while the returned object lives.
std::unique_ptr<ZEBProcessMutexImpl> createProcessMutexImpl(const char* name, const std::string& folder);

class ZEBProcessMutex {
 public:
  // A null name: existed false, no implementation. folder: where the marker
  // file lives (the store's base folder); "" counts as another process.
  ZEBProcessMutex(const char* name, const std::string& folder);
  ~ZEBProcessMutex();
  ZEBProcessMutex(const ZEBProcessMutex&) = delete;
  ZEBProcessMutex& operator=(const ZEBProcessMutex&) = delete;

  bool isExist() const { return existed_; }
  // Why the marker could not be set up (isExist is true then); a success
  // when the answer is the marker's own.
  const zebutil::SysResult& failure() const { return failure_; }

 private:
  bool existed_ = false;
  zebutil::SysResult failure_;
  std::unique_ptr<ZEBProcessMutexImpl> impl_;
};

}  // namespace zebsdk
