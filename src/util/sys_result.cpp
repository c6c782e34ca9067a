/*
 * Builds a failure's log line from whichever parts are set, call first and reason last.
 */
#include "util/sys_result.h"

#include <string>

namespace zebutil {

std::string SysResult::describe() const {
  // Only null means success; an empty call name is still a failure.
  if (call_ == nullptr) return std::string();
  std::string text = call_;
  if (!path_.empty()) text += (text.empty() ? "" : " ") + path_;
  if (!target_.empty()) text += " -> " + target_;
  if (!text.empty()) text += ": ";
  text += why_.empty() ? systemErrorText(code_) : why_;
  return text;
}

}  // namespace zebutil
