// The Windows half of SysResult: GetLastError() and the system's message
// for it.
#include <windows.h>

#include <string>
#include <utility>

#include "util/sys_result.h"

namespace zebutil {

SysResult SysResult::lastError(const char* call, std::string path, std::string target) {
  const DWORD code = GetLastError();  // before the strings below can allocate
  return failed(call, std::move(path), static_cast<int>(code), std::move(target));
}

std::string systemErrorText(int code) {
  char buffer[512] = {};
  DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                static_cast<DWORD>(code), 0, buffer, sizeof(buffer), nullptr);
  // The system's messages end in a line break.
  while (length > 0 &&
         (buffer[length - 1] == '\r' || buffer[length - 1] == '\n' || buffer[length - 1] == ' '))
    --length;
  const std::string text = length > 0 ? std::string(buffer, length) : std::string("unknown error");
  return text + " (error " + std::to_string(static_cast<unsigned long>(static_cast<DWORD>(code))) + ")";
}

}  // namespace zebutil
