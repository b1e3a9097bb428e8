#include "engine/timing/short_frame_dropper.h"

#include <algorithm>

#include "engine/sinks/frame_pool.h"

namespace reelmill {

Problem ShortFrameDropper::Add(const PixelImage& frame, long long start, long long duration) {
  ++given_;
  if (holding_) {
    if (start - heldStart_ < shortest_) {
      ++dropped_;
      return {};
    }
    holding_ = false;
    if (Problem problem = sink_.Add(held_, heldStart_, start - heldStart_)) return problem;
  }
  // A frame long enough goes on at once; the frame after it starts no
  // sooner than it ends, so it is kept too.
  if (duration >= shortest_) return sink_.Add(frame, start, duration);
  CopyFrameInto(held_, frame);
  heldStart_ = start;
  holding_ = true;
  return {};
}

Problem ShortFrameDropper::Close(long long end) {
  if (holding_) {
    holding_ = false;
    // The last frame shows to the end, and at least the shortest time.
    const long long duration = std::max(end - heldStart_, shortest_);
    if (Problem problem = sink_.Add(held_, heldStart_, duration)) return problem;
    end = heldStart_ + duration;
  }
  return sink_.Close(end);
}

std::string ShortFrameDropper::Warning() const {
  if (dropped_ == 0) return {};
  return std::to_string(given_ - dropped_) + " of " + std::to_string(given_) +
         " frames kept: browsers show a frame of 10 ms or less for 100 ms, so the frames between were dropped to "
         "keep the pace";
}

}  // namespace reelmill
