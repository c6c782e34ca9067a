#include "api/boundary.h"

#include "env/zeb_env.h"

namespace zebsdk {

void logBoundaryFailure(const char* tag, int32_t line, const std::exception* caught) noexcept {
  try {
    if (caught != nullptr) {
      ZEBEnv::logError(tag, line, "failed with exception: %s", caught->what());
    } else {
      ZEBEnv::logError(tag, line, "failed with an unknown exception");
    }
  } catch (...) {
    // Nothing is left to tell the host through.
  }
}

}  // namespace zebsdk
