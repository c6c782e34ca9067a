// Texts the handler's log lines show for its arguments.
#pragma once

namespace zebsdk {

// What the entry lines show for a null text, as the C library would print it.
inline const char* printable(const char* text) {
  return text != nullptr ? text : "(null)";
}

}  // namespace zebsdk
