/*
 * Counts finished pairs and redraws one terminal line in place: advance adds to the count and
 * draws when enough time has passed, and finish erases the line.
 */
#include "progress.h"

#include "console.h"

namespace zebcfg {
namespace {

constexpr std::chrono::milliseconds kRedrawInterval(200);

}  // namespace

Progress::Progress(std::string label, uint64_t total)
    : label_(std::move(label)), total_(total), enabled_(total >= kMinimumPairs && errIsTerminal()) {}

void Progress::advance(uint64_t pairs) {
  done_ += pairs;
  if (!enabled_) return;
  const auto now = std::chrono::steady_clock::now();
  // The time limit is waived once done_ reaches total_, so the final state is drawn.
  if (drawn_ && now - lastDraw_ < kRedrawInterval && done_ < total_) return;
  lastDraw_ = now;
  draw();
}

void Progress::draw() {
  // done_ may pass total_, so the shown count is capped and the percentage stops at 100.
  const uint64_t shown = done_ < total_ ? done_ : total_;
  const uint64_t percent = total_ ? shown * 100 / total_ : 100;
  writeErr("\r" + label_ + ": " + std::to_string(shown) + "/" + std::to_string(total_) + " pairs (" +
           std::to_string(percent) + "%)\x1b[K");
  drawn_ = true;
}

void Progress::finish() {
  if (!enabled_ || !drawn_) return;
  writeErr("\r\x1b[K");
  drawn_ = false;
}

}  // namespace zebcfg
