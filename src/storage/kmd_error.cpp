#include "storage/kmd_error.h"

#include <mdbx.h>

#include <string>

#include <zebsdk/client/log_markers.h>

#include "env/zeb_env.h"

namespace zebsdk {

namespace {

// One record per thread. Thread-local storage gives the "one record per
// thread, first failure kept" rule without a process-wide lock on the
// failure path.
thread_local KMdErrorRecord tRecord;

}  // namespace

void recordError(const char* tag, uint32_t site, uint32_t code) {
  if (tag == nullptr || tRecord.tag != nullptr) return;
  tRecord.tag = tag;
  tRecord.site = site;
  tRecord.code = code;
}

KMdErrorRecord lastError() {
  return tRecord;
}

std::string errorText(const char* prefix, uint32_t code) {
  std::string text = prefix ? prefix : "";
  const int32_t signedCode = static_cast<int32_t>(code);
  if (signedCode < 0) {
    // The reentrant form: the plain one may share a static buffer.
    char buffer[256];
    const char* message = mdbx_strerror_r(signedCode, buffer, sizeof(buffer));
    text += message ? message : "";
  } else {
    text += std::to_string(code);
  }
  return text;
}

void logStorageError(const char* tag, uint32_t site, const std::string& message, bool info) {
  const int32_t line = static_cast<int32_t>(site);
  if (info) {
    ZEBEnv::logInfo(tag, line, "%s", message.c_str());
  } else {
    ZEBEnv::logError(tag, line, "%s", message.c_str());
  }
}

void reportEngineError(const char* tag, uint32_t site, const char* prefix, int code) {
  const uint32_t raw = static_cast<uint32_t>(code);
  recordError(tag, site, raw);
  logStorageError(tag, site, errorText(prefix, raw), false);
}

void reportEngineCode(const char* tag, uint32_t site, const char* what, int code) {
  const std::string prefix = std::string(what ? what : "") + client::detail::kMarkCode;
  reportEngineError(tag, site, prefix.c_str(), code);
}

}  // namespace zebsdk
