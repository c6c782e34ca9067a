// The process marker on Windows: a named mutex in the logon session's local
// object namespace (the name carries no "Global\" or "Local\" prefix),
// opened and kept for the object's lifetime, never acquired. The marker is
// gone when the last process holding a handle closes it or ends.

#include <windows.h>

#include <cstdlib>
#include <string>

#include "util/wide_path.h"
#include "util/zeb_process_mutex.h"
#include "util/zebutil.h"

namespace zebsdk {
namespace {

class ZEBProcessMutexImplWin final : public ZEBProcessMutexImpl {
 public:
  explicit ZEBProcessMutexImplWin(const char* name) {
    if (!name) return;
    const zebutil::WidePath wide(name);
    // A name that does not convert leaves existed false: nothing was asked.
    if (!wide) return;
    // Cleared first: only the call's own answer may say "already there".
    SetLastError(ERROR_SUCCESS);
    handle_ = CreateMutexW(nullptr, FALSE, wide.get());
    // No handle: the name exists with rights we lack (or under another
    // object type), or the call failed; both count as another process.
    if (!handle_) failure_ = zebutil::SysResult::lastError("CreateMutexW", name);
    if (!handle_ || GetLastError() == ERROR_ALREADY_EXISTS) existed_ = true;
  }

  ~ZEBProcessMutexImplWin() override {
    if (handle_) CloseHandle(handle_);
  }

  ZEBProcessMutexImplWin(const ZEBProcessMutexImplWin&) = delete;
  ZEBProcessMutexImplWin& operator=(const ZEBProcessMutexImplWin&) = delete;

  bool isExist() override { return existed_; }
  const zebutil::SysResult& failure() const override { return failure_; }

 private:
  bool existed_ = false;
  zebutil::SysResult failure_;
  HANDLE handle_ = nullptr;
};

}  // namespace

std::unique_ptr<ZEBProcessMutexImpl> createProcessMutexImpl(const char* name, const std::string& /*folder*/) {
  return std::make_unique<ZEBProcessMutexImplWin>(name);
}

}  // namespace zebsdk
