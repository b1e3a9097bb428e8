#include "engine/timing/short_frame_dropper.h"

#include <algorithm>

#include "engine/sinks/frame_pool.h"

namespace reelmill {

Problem ShortFrameDropper::Add(const PixelImage& frame, long long start, long long) {
  ++given_;
  if (last_.there && start - last_.start < shortest_) {
    ++dropped_;
    return {};
  }
  if (before_.there)
    if (Problem problem = sink_.Add(before_.frame, before_.start, before_.duration)) return problem;
  if (last_.there) {
    last_.duration = start - last_.start;
    std::swap(before_, last_);
  }
  CopyFrameInto(last_.frame, frame);
  last_.start = start;
  last_.there = true;
  return {};
}

Problem ShortFrameDropper::Close(long long end) {
  if (last_.there && end - last_.start < shortest_ && before_.there) {
    // Too short to be kept: the frame before shows to the end instead.
    ++dropped_;
    before_.duration = end - before_.start;
    last_.there = false;
  }
  if (before_.there)
    if (Problem problem = sink_.Add(before_.frame, before_.start, before_.duration)) return problem;
  if (last_.there) {
    // The one frame of a play shorter than a frame may be shows that long.
    const long long duration = std::max(end - last_.start, shortest_);
    if (Problem problem = sink_.Add(last_.frame, last_.start, duration)) return problem;
    end = last_.start + duration;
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
