/// \file
/// Error: why a client call failed. Store::lastError() gives the one of the
/// calling thread's last failed call (reset by every call): its kind (busy,
/// not open, refused input, not found, failed), the engine's result code of
/// that call where there is one, its name and a text.
///
/// The SDK's interface answers only true or false; the reason travels in the
/// SDK's log lines, which reach the client layer's log callback on the
/// calling thread while the call runs. So the code is known when the handler
/// was initialized by Store::open (whose callbacks are the client layer's),
/// whether or not the host logs anything itself.
///
/// IConfigHandler::lastErrorCode() (Store::lastErrorCode()) is something
/// else: the first storage error of the calling thread since it started,
/// never reset, whatever happened since.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

#include "log_markers.h"

namespace zebsdk {
namespace client {

/// One of the storage engine's own result codes (libmdbx), with its name and
/// a text for people. Other codes the SDK passes on are the platform's (errno
/// on POSIX, Windows error codes) and have no entry.
struct EngineCode {
  int32_t code;      ///< The engine's value, as in Error::engineCode.
  const char* name;  ///< The engine's name for it, "MDBX_BUSY"; a static text.
  const char* text;  ///< What it means for a store, in a few words; a static text.
};

/// The engine's result codes known by name, searched by findEngineCode.
inline constexpr EngineCode kEngineCodes[] = {
    {0, "MDBX_SUCCESS", "success"},
    {-1, "MDBX_RESULT_TRUE", "success, with a special meaning"},
    {-30799, "MDBX_KEYEXIST", "the key already exists"},
    {-30798, "MDBX_NOTFOUND", "no such key or sub-database"},
    {-30797, "MDBX_PAGE_NOTFOUND", "a page of the file is missing: the store is damaged"},
    {-30796, "MDBX_CORRUPTED", "the store is damaged"},
    {-30795, "MDBX_PANIC", "the store had a fatal error"},
    {-30794, "MDBX_VERSION_MISMATCH", "the file was made by another engine version"},
    {-30793, "MDBX_INVALID", "the file is not a store"},
    {-30792, "MDBX_MAP_FULL", "the store reached its size limit"},
    {-30791, "MDBX_DBS_FULL", "too many sub-databases"},
    {-30790, "MDBX_READERS_FULL", "too many readers at once"},
    {-30788, "MDBX_TXN_FULL", "the transaction is too large"},
    {-30787, "MDBX_CURSOR_FULL", "internal limit reached (cursor depth)"},
    {-30786, "MDBX_PAGE_FULL", "internal limit reached (page space)"},
    {-30785, "MDBX_UNABLE_EXTEND_MAPSIZE", "the store could not grow its map"},
    {-30784, "MDBX_INCOMPATIBLE", "the store or sub-database is not compatible with the request"},
    {-30783, "MDBX_BAD_RSLOT", "invalid reuse of a reader slot"},
    {-30782, "MDBX_BAD_TXN", "the transaction cannot serve the request (ended or failed)"},
    {-30781, "MDBX_BAD_VALSIZE", "the key or value is too long (or empty where it may not be)"},
    {-30780, "MDBX_BAD_DBI", "the sub-database handle is not valid"},
    {-30779, "MDBX_PROBLEM", "unexpected internal error"},
    {-30778, "MDBX_BUSY", "another process holds the store's write transaction"},
    {-30421, "MDBX_EMULTIVAL", "the key has more than one value"},
    {-30420, "MDBX_EBADSIGN", "wrong signature of an engine object"},
    {-30419, "MDBX_WANNA_RECOVERY", "the store needs recovery"},
    {-30418, "MDBX_EKEYMISMATCH", "the key does not match the cursor's"},
    {-30417, "MDBX_TOO_LARGE", "the store is too large for this system"},
    {-30416, "MDBX_THREAD_MISMATCH", "an engine object was used from the wrong thread"},
    {-30415, "MDBX_TXN_OVERLAPPING", "overlapping read and write transactions on one thread"},
};

/// The entry for code, null when the code is not the engine's own (then it
/// is the platform's).
inline const EngineCode* findEngineCode(int32_t code) noexcept {
  for (const EngineCode& e : kEngineCodes) {
    if (e.code == code) return &e;
  }
  return nullptr;
}

/// The entry named name ("MDBX_BUSY", exact case), null when none.
inline const EngineCode* findEngineCode(std::string_view name) noexcept {
  for (const EngineCode& e : kEngineCodes) {
    if (name == e.name) return &e;
  }
  return nullptr;
}

/// What kind of failure a call met: the part of an Error a host branches on.
enum class ErrorKind {
  None,             ///< the call succeeded
  NotOpen,          ///< no handler, not initialized, or the database did not open
  InvalidArgument,  ///< input the store cannot take: a text holding a NUL byte, an empty or overlong
                    ///< sub-database name, a key or value over the limit, a sub-database past the
                    ///< store's 256 (detail names the key, the limit and the sub-database); or a
                    ///< stored text not in the type's encoding for a typed get
  Busy,             ///< another writer held the write transaction (this process or another)
  NotFound,         ///< the key or sub-database does not exist
  Refused,          ///< the call may not run where it was made: inside a callback of an SDK call
  Failed,           ///< any other failure; engineCode tells more where the SDK gave one
};

/// A short lower-case name for kind ("busy", "not open"), as Error::message()
/// starts with; a static text.
inline const char* kindName(ErrorKind kind) noexcept {
  switch (kind) {
    case ErrorKind::None:
      return "ok";
    case ErrorKind::NotOpen:
      return "not open";
    case ErrorKind::InvalidArgument:
      return "invalid argument";
    case ErrorKind::Busy:
      return "busy";
    case ErrorKind::NotFound:
      return "not found";
    case ErrorKind::Refused:
      return "refused";
    case ErrorKind::Failed:
      return "failed";
  }
  return "failed";
}

/// Why one call failed, as a value: kind for branching on, the rest for
/// people and logs. Default-constructed it means success (kind None).
struct Error {
  /// What kind of failure; None after a success.
  ErrorKind kind = ErrorKind::None;
  /// The engine's (or the platform's) result code of the call; 0 when the
  /// SDK gave none (for example a busy writer of this same process).
  int32_t engineCode = 0;
  /// The SDK's operation that reported it ("KMdTxn::value"), when it said
  /// something; empty otherwise.
  std::string tag;
  /// The reporter's own words: the SDK's error line, or the client layer's
  /// reason; empty when nothing was said.
  std::string detail;

  /// True when this is a failure (kind is not None): an Error tests as "it
  /// failed", so if (Store::lastError()) means the last call did.
  explicit operator bool() const noexcept { return kind != ErrorKind::None; }

  /// "MDBX_BUSY" for the engine's codes, "system error 28" for the
  /// platform's, "" without a code.
  std::string codeName() const {
    if (engineCode == 0) return "";
    if (const EngineCode* e = findEngineCode(engineCode)) return e->name;
    return "system error " + std::to_string(engineCode);
  }
  /// What the code means: the engine's text from kEngineCodes, else the
  /// platform's message for it; "" without a code.
  std::string codeText() const {
    if (engineCode == 0) return "";
    if (const EngineCode* e = findEngineCode(engineCode)) return e->text;
    return std::system_category().message(engineCode);
  }
  /// One line for a person: "busy: MDBX_BUSY (another process holds ...)".
  /// Made fresh on each call; meant for logs and dialogs, not for parsing.
  std::string message() const {
    std::string text = kindName(kind);
    if (engineCode != 0) text += ": " + codeName() + " (" + codeText() + ")";
    if (!detail.empty()) text += (engineCode != 0 ? " - " : ": ") + tag + (tag.empty() ? "" : " ") + detail;
    return text;
  }
};

namespace detail {

// The calling thread's record of the call in progress: the first engine
// code and text seen in the SDK's error lines, whether a writer of this
// process was in the way, and what any of its lines said of a backup
// (whichever line came first).
struct CallRecord {
  bool active = false;
  bool duplicateTxn = false;
  bool backupRefused = false;
  bool backupInUse = false;
  int32_t code = 0;
  bool haveCode = false;
  std::string tag;
  std::string detail;
  bool engineCodeBusy() const noexcept {
    return duplicateTxn || (haveCode && code == -30778 /* MDBX_BUSY */);
  }
};

inline CallRecord& callRecord() noexcept {
  static thread_local CallRecord record;
  return record;
}

// The result code in an SDK storage message: "...rc=MDBX_BUSY: ...",
// "...rc=-30778", "...rc =28" or a bare engine name anywhere
// (client/log_markers.h).
inline bool parseEngineCode(std::string_view message, int32_t* code) noexcept {
  const size_t name = message.find(kMarkEngineName);
  if (name != std::string_view::npos) {
    size_t end = name;
    while (end < message.size() && ((message[end] >= 'A' && message[end] <= 'Z') || message[end] == '_'))
      ++end;
    if (const EngineCode* e = findEngineCode(message.substr(name, end - name))) {
      *code = e->code;
      return true;
    }
  }
  for (std::string_view marker : {std::string_view(kMarkCode), std::string_view(kMarkCodeSpaced)}) {
    size_t at = message.find(marker);
    if (at == std::string_view::npos) continue;
    at += marker.size();
    bool negative = false;
    if (at < message.size() && message[at] == '-') {
      negative = true;
      ++at;
    }
    int64_t value = 0;
    size_t digits = 0;
    while (at < message.size() && message[at] >= '0' && message[at] <= '9' && digits < 10) {
      value = value * 10 + (message[at] - '0');
      ++at;
      ++digits;
    }
    if (digits == 0) continue;
    *code = static_cast<int32_t>(negative ? -value : value);
    return true;
  }
  return false;
}

// Called by the client layer's log callback for every SDK line on this
// thread.
inline void noteSdkLine(std::string_view tag, std::string_view message) noexcept {
  CallRecord& r = callRecord();
  if (!r.active) return;
  try {
    if (message.find(kMarkDuplicateTxn) != std::string_view::npos) r.duplicateTxn = true;
    if (message.find(kMarkBackupRefused) != std::string_view::npos) r.backupRefused = true;
    if (message.find(kMarkBackupInUse) != std::string_view::npos) r.backupInUse = true;
    int32_t code = 0;
    if (!r.haveCode && parseEngineCode(message, &code)) {
      r.haveCode = true;
      r.code = code;
      r.tag.assign(tag.data(), tag.size());
      r.detail.assign(message.data(), message.size());
    } else if (r.detail.empty()) {
      r.tag.assign(tag.data(), tag.size());
      r.detail.assign(message.data(), message.size());
    }
  } catch (...) {
  }
}

// The error a failed call leaves, from what its record saw.
inline Error errorFrom(const CallRecord& r) {
  Error e;
  e.kind = ErrorKind::Failed;
  e.engineCode = r.haveCode ? r.code : 0;
  e.tag = r.tag;
  e.detail = r.detail;
  if (r.duplicateTxn || e.engineCode == -30778 /* MDBX_BUSY */) {
    e.kind = ErrorKind::Busy;
  } else if (e.engineCode == -30798 /* MDBX_NOTFOUND */) {
    e.kind = ErrorKind::NotFound;
  }
  return e;
}

}  // namespace detail

}  // namespace client
}  // namespace zebsdk
