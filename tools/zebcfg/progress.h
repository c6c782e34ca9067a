// A progress line on standard error for long transfers: drawn only when
// standard error is a terminal and the work is large, redrawn at most a few
// times a second, and cleared when the work ends.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace zebcfg {

class Progress {
 public:
  // Work of fewer pairs than this finishes too fast to need a progress line.
  static constexpr uint64_t kMinimumPairs = 5000;

  Progress(std::string label, uint64_t total);
  ~Progress() { finish(); }
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  void advance(uint64_t pairs);
  void finish();

 private:
  void draw();

  const std::string label_;
  const uint64_t total_;
  const bool enabled_;
  uint64_t done_ = 0;
  bool drawn_ = false;
  std::chrono::steady_clock::time_point lastDraw_;
};

}  // namespace zebcfg
