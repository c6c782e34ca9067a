#include "util/sys_result.h"

#include <string>

namespace zebutil {

std::string SysResult::describe() const {
  if (call_ == nullptr) return std::string();
  std::string text = call_;
  if (!path_.empty()) text += " " + path_;
  if (!target_.empty()) text += " -> " + target_;
  text += ": ";
  text += why_.empty() ? systemErrorText(code_) : why_;
  return text;
}

}  // namespace zebutil
