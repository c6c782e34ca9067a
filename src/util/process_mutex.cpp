#include "util/zeb_process_mutex.h"

namespace zebsdk {

ZEBProcessMutex::ZEBProcessMutex(const char* name, const std::string& folder) {
  if (!name) return;
  impl_ = createProcessMutexImpl(name, folder);
  // No implementation at all means the marker could not be set up, which
  // counts as another process running.
  existed_ = impl_ ? impl_->isExist() : true;
  if (impl_) failure_ = impl_->failure();
}

ZEBProcessMutex::~ZEBProcessMutex() = default;

}  // namespace zebsdk
