// The POSIX half of SysResult: errno and its text.
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "util/sys_result.h"

namespace zebutil {

SysResult SysResult::lastError(const char* call, std::string path, std::string target) {
  const int code = errno;  // before the strings below can allocate
  return failed(call, std::move(path), code, std::move(target));
}

std::string systemErrorText(int code) {
  char buffer[256] = {};
  // The GNU form answers a pointer, which may be a static text rather than
  // the buffer.
  const char* text = ::strerror_r(code, buffer, sizeof(buffer));
  return std::string(text != nullptr ? text : "unknown error") + " (errno " + std::to_string(code) + ")";
}

}  // namespace zebutil
