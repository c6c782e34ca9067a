#include "session.h"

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
  const size_t mark = services.logMark();
  handler_ = createZEBHandlerCallback();
  if (handler_) {
    handler_->init(services.hostArgs());
    initErrorCode_ = handler_->lastErrorCode();
  }
  initLines_ = services.logSince(mark);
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
      outcome.errorCode = handler_->lastErrorCode();
    } catch (...) {
      failure = std::current_exception();
    }
  });
  worker.join();
  if (failure) std::rethrow_exception(failure);
  outcome.lines = services.logSince(mark);
  return outcome;
}

std::string Session::explain(const std::string& what, const Outcome& outcome) const {
  std::string text = what;
  // An operation on a store that the opening sequence could not prove
  // writable fails silently; the opening's lines then hold the reason.
  Outcome opening;
  opening.lines = initLines_;
  if (outcome.busy() || (outcome.lines.empty() && opening.busy())) {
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
