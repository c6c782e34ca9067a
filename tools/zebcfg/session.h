// One run's use of the SDK: create the handler, init it with zebcfg's
// callbacks, and give it back when the run ends (which flushes, may take the
// last backup, and closes the store).
//
// Operations run through run(), each on a thread of its own: the SDK keeps
// the first storage error per thread, so a fresh thread's lastErrorCode tells
// exactly why that one operation failed (a missing key, a busy store), not
// what the opening sequence met on the main thread.
#pragma once

#include <zebsdk/zebsdk.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host_callbacks.h"

namespace zebcfg {

struct Outcome {
  bool ok = false;
  int32_t errorCode = 0;        // the operation thread's first storage error
  std::vector<LogEntry> lines;  // log lines that arrived during the operation
  bool busy() const;            // another writer held the write transaction
  bool notFound() const;
};

class Session {
 public:
  Session();
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  IConfigHandler* handler() { return handler_; }
  // Log lines of the opening sequence (init).
  const std::vector<LogEntry>& initLines() const { return initLines_; }
  // Whether the opening sequence ended with the store open. The SDK's init
  // succeeds either way; its closing log line says how the open went.
  bool storeOpen() const { return open_; }
  // Why the store is not open: the sequence's outcome with the engine codes
  // and the SDK's lines about it.
  std::string notOpenReason() const;
  // Runs op on a fresh thread; exceptions of op are passed on.
  Outcome run(const std::function<bool(IConfigHandler*)>& op);
  // run, again and again while the store is busy, for up to waitMs.
  Outcome runWaiting(const std::function<bool(IConfigHandler*)>& op, unsigned waitMs);
  // A message for a refused operation: what, then the reason from the log.
  std::string explain(const std::string& what, const Outcome& outcome) const;
  // Whether outcome failed because another writer held the store: its own
  // lines say so, or (none arrived) the opening's did.
  bool refusedAsBusy(const Outcome& outcome) const;

 private:
  void readOpeningOutcome();

  IConfigHandler* handler_ = nullptr;
  std::vector<LogEntry> initLines_;
  int32_t initErrorCode_ = 0;  // the first storage error of the opening
  bool open_ = false;
  bool outcomeLogged_ = false;  // the opening's closing line was seen
  int32_t onceError_ = 0;       // the engine code of the first open
  int32_t finalError_ = 0;      // the engine code after any recovery
};

}  // namespace zebcfg
