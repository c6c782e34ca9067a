// The storage error report shared by every storage class: the calling
// thread's first engine failure, the message built from a prefix and the
// engine's code, and the log line that carries it.
#pragma once

#include <cstdint>
#include <string>

namespace zebsdk {

// The first storage failure a thread met. tag points at the failing
// operation's constant name (never copied); all fields are zero while the
// thread met none.
struct KMdErrorRecord {
  const char* tag = nullptr;
  uint32_t site = 0;
  uint32_t code = 0;
};

// Stores {tag, site, code} for the calling thread unless it already has a
// record (the first failure stays for the thread's life). A null tag does
// nothing. Records are thread-local, so recording takes no lock.
void recordError(const char* tag, uint32_t site, uint32_t code);

// A copy of the calling thread's record (all zero when there is none).
KMdErrorRecord lastError();

// prefix directly followed by the code's text: the engine's message for a
// code that is negative as a signed 32-bit number, otherwise its decimal
// digits. A null prefix gives the code's text alone.
std::string errorText(const char* prefix, uint32_t code);

// Writes message as a whole text (never as a format) through logError, or
// through logInfo when info is true.
void logStorageError(const char* tag, uint32_t site, const std::string& message, bool info);

// The failure pattern for an engine call that returned code: record it for
// the thread, then log errorText(prefix, code) as an error.
void reportEngineError(const char* tag, uint32_t site, const char* prefix, int code);
// The same with the prefix what followed by the code marker the client
// layer reads the code after ("getting data: " gives "getting data: rc="
// and the code's text; zebsdk/client/log_markers.h).
void reportEngineCode(const char* tag, uint32_t site, const char* what, int code);

}  // namespace zebsdk
