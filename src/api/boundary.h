// The host boundary: no C++ exception may leave an exported function or a
// handler slot. Lock and allocation failures inside the SDK are turned into
// an error line and the slot's failure value here.
#pragma once

#include <cstdint>
#include <exception>
#include <utility>

namespace zebsdk {

// Logs what was caught under tag and line; never throws.
void logBoundaryFailure(const char* tag, int32_t line, const std::exception* caught) noexcept;

// Runs body and returns its result, or failure when it throws.
template <typename R, typename Body>
R guardBoundary(const char* tag, int32_t line, R failure, Body&& body) noexcept {
  try {
    return std::forward<Body>(body)();
  } catch (const std::exception& e) {
    logBoundaryFailure(tag, line, &e);
  } catch (...) {
    logBoundaryFailure(tag, line, nullptr);
  }
  return failure;
}

// The same for a body without result.
template <typename Body>
void guardBoundary(const char* tag, int32_t line, Body&& body) noexcept {
  try {
    std::forward<Body>(body)();
  } catch (const std::exception& e) {
    logBoundaryFailure(tag, line, &e);
  } catch (...) {
    logBoundaryFailure(tag, line, nullptr);
  }
}

}  // namespace zebsdk
