/*
 * Opens the store through an SDK handler, runs operations on it, and turns error codes and
 * captured log lines into outcomes and messages. The constructor keeps the lines logged while
 * opening, and readOpeningOutcome derives the open state from them. Each operation then goes
 * through run, on a thread of its own, with runWaiting repeating it while the store is busy. The
 * opening's lines stay for the session's life, because explain and refusedAsBusy fall back on them
 * when an operation fails without logging anything.
 */
#include "session.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <thread>

#include "engine_info.h"

namespace zebcfg {
namespace {

bool mentions(const std::vector<LogEntry>& lines, const char* text) {
  for (const auto& line : lines) {
    if (line.message.find(text) != std::string::npos) return true;
  }
  return false;
}

// The reason part of a message: the last few lines, which end with the
// failure that stopped the operation.
std::string reasonLines(const std::vector<LogEntry>& lines) {
  constexpr size_t kShown = 6;
  std::string text;
  const size_t first = lines.size() > kShown ? lines.size() - kShown : 0;
  for (size_t i = first; i < lines.size(); ++i) {
    text += "\n  " + lines[i].tag + ": " + lines[i].message;
  }
  return text;
}

}  // namespace

bool Outcome::busy() const {
  return errorCode == kEngineBusy || mentions(lines, "Duplicate transaction") || mentions(lines, "MDBX_BUSY");
}

bool Outcome::notFound() const {
  return errorCode == kEngineNotFound;
}

Session::Session() {
  HostServices& services = HostServices::instance();
  // Marked before the handler is created, so that lines logged during creation land in initLines_
  // too.
  const size_t mark = services.logMark();
  handler_ = createZEBHandlerCallback();
  if (handler_) {
    handler_->init(services.hostArgs());
    initErrorCode_ = handler_->lastErrorCode();
  }
  initLines_ = services.logSince(mark);
  readOpeningOutcome();
}

void Session::readOpeningOutcome() {
  open_ = handler_ != nullptr;
  for (const auto& line : initLines_) {
    int opened = 0, once = 0, final = 0;
    const std::string& m = line.message;
    // A prefix test: rfind from position 0 can match only at the start. If several lines match,
    // the last one decides.
    if (m.rfind("initDb end, bOpen=", 0) != 0) continue;
    outcomeLogged_ = true;
    opened = std::atoi(m.c_str() + std::strlen("initDb end, bOpen="));
    // For example, "initDb end, bOpen=0, onceErrorType=5, finalErrorType=7" gives opened 0, once 5
    // and final 7, as atoi stops at the comma. An absent field stays 0.
    const size_t o = m.rfind(", onceErrorType=");
    const size_t f = m.rfind(", finalErrorType=");
    if (o != std::string::npos) once = std::atoi(m.c_str() + o + std::strlen(", onceErrorType="));
    if (f != std::string::npos) final = std::atoi(m.c_str() + f + std::strlen(", finalErrorType="));
    open_ = opened == 1;
    onceError_ = once;
    finalError_ = final;
  }
  // Without the SDK's info lines (zebsdklog set to 0 for this run) only a
  // failed first open on this thread tells.
  if (!outcomeLogged_ && initErrorCode_ != 0) open_ = false;
}

std::string Session::notOpenReason() const {
  std::string text = "the store is not open";
  if (!handler_) return text + ": the SDK gave no handler";
  if (outcomeLogged_) {
    text += ": the SDK's opening sequence ended with bOpen=0 (first open: " + engineCodeText(onceError_) +
            "; after recovery: " + engineCodeText(finalError_) + ")";
    // An open that succeeded and a test write that failed leave both codes
    // 0; the engine's own failure is the thread's first storage error.
    if (initErrorCode_ != 0) text += "; first storage error: " + engineCodeText(initErrorCode_);
  } else {
    text += ": " + engineCodeText(initErrorCode_);
  }
  std::vector<LogEntry> errors;
  for (const auto& line : initLines_) {
    // These lines mark the course of the opening; leaving them out keeps them from using up the
    // six lines that reasonLines shows.
    if (line.message.rfind("initDb end", 0) == 0 || line.message.rfind("initDb start", 0) == 0 ||
        line.tag == "ZEBHandler::init")
      continue;
    errors.push_back(line);
  }
  if (!errors.empty()) text += "; while opening the store the SDK said:" + reasonLines(errors);
  return text + "\n  (zebcfg check tells whether the data file is damaged; zebcfg backups lists the copies)";
}

Session::~Session() {
  if (handler_) deleteZEBHandlerCallback();
}

Outcome Session::run(const std::function<bool(IConfigHandler*)>& op) {
  Outcome outcome;
  if (!handler_) return outcome;
  HostServices& services = HostServices::instance();
  const size_t mark = services.logMark();
  std::exception_ptr failure;
  std::thread worker([&] {
    try {
      outcome.ok = op(handler_);
      // Read on the worker because the code belongs to the calling thread; a new thread for each
      // run keeps an earlier operation's error out of this outcome.
      outcome.errorCode = handler_->lastErrorCode();
    } catch (...) {
      // An exception leaving a thread's function would end the program, so it is carried across
      // and rethrown after the join.
      failure = std::current_exception();
    }
  });
  // The worker writes outcome and failure by reference; the join must come before either is read
  // here.
  worker.join();
  if (failure) std::rethrow_exception(failure);
  outcome.lines = services.logSince(mark);
  return outcome;
}

// The operation may run several times, so it must bear being repeated after a busy failure. Other
// failures return at once.
Outcome Session::runWaiting(const std::function<bool(IConfigHandler*)>& op, unsigned waitMs) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  auto pause = std::chrono::milliseconds(5);
  for (;;) {
    Outcome outcome = run(op);
    // The coming pause counts against the deadline. With waitMs 30 and instant operations, tries
    // fall at 0, 5 and 15 ms; the next pause of 20 would pass 30, so the third outcome is
    // returned.
    if (outcome.ok || !outcome.busy() || std::chrono::steady_clock::now() + pause >= until) return outcome;
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(100));
  }
}

bool Session::refusedAsBusy(const Outcome& outcome) const {
  // An operation on a store that the opening sequence could not prove
  // writable fails silently; the opening's lines then hold the reason.
  Outcome opening;
  // Wrapping the opening's lines in an Outcome lets busy() judge them by the same rule as an
  // operation's.
  opening.lines = initLines_;
  return outcome.busy() || (outcome.lines.empty() && opening.busy());
}

std::string Session::explain(const std::string& what, const Outcome& outcome) const {
  std::string text = what;
  if (refusedAsBusy(outcome)) {
    text += ": the store is busy (another writer holds its write transaction); try again";
  } else if (outcome.errorCode != 0) {
    text += ": " + engineCodeText(outcome.errorCode);
  }
  if (!outcome.lines.empty()) {
    text += "; the SDK said:" + reasonLines(outcome.lines);
  } else if (!initLines_.empty()) {
    // Nothing during the operation: the store was refused while opening.
    if (initErrorCode_ != 0 && outcome.errorCode == 0) text += ": " + engineCodeText(initErrorCode_);
    text += "; while opening the store the SDK said:" + reasonLines(initLines_);
  }
  return text;
}

}  // namespace zebcfg
