#include "util/sys_result.h"

#include <string>

namespace zebutil {

std::string SysResult::describe() const {
  if (call_ == nullptr) return std::string();
  std::string text = call_;
  if (!path_.empty()) text += " " + path_;
  if (!target_.empty()) text += " -> " + target_;
  text += ": ";
  text += why_ != nullptr ? std::string(why_) : systemErrorText(code_);
  return text;
}

}  // namespace zebutil
