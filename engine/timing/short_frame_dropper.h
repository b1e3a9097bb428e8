#pragma once
// Between the timing stage and a sink whose files browsers play: browsers
// show a frame of 10 ms or less for 100 ms, so a GIF sped up, or resampled
// at a high rate, would play many times slower than asked. No frame shorter
// than the kind's shortest is written: a frame that comes sooner than that
// after the one before is dropped, and the one before shows until the next
// frame that is kept. Every frame written starts when it did, so the play
// keeps its pace and lasts what was asked (the last frame at least the
// shortest). Frames are counted, for a warning when some were dropped.

#include <string>

#include "engine/sinks/output_sink.h"
#include "imaging/pixel_image.h"

namespace reelmill {

class ShortFrameDropper final : public OutputSink {
 public:
  // Starts and durations are milliseconds; `shortestMs` is the least a
  // frame may last.
  ShortFrameDropper(OutputSink& sink, long long shortestMs) : sink_(sink), shortest_(shortestMs) {}

  bool NeedsTransparencyKnown() const override { return sink_.NeedsTransparencyKnown(); }
  Problem Open(const SinkFormat& format) override { return sink_.Open(format); }
  Problem Add(const PixelImage& frame, long long start, long long duration) override;
  Problem Close(long long end) override;
  long long Frames() const override { return sink_.Frames(); }

  // "12 of 36 frames kept: ..." when frames were dropped; empty otherwise.
  std::string Warning() const;

 private:
  OutputSink& sink_;
  const long long shortest_;
  // A frame too short to be written as it is waits here until the next
  // frame that is kept says how long it shows.
  PixelImage held_;
  bool holding_ = false;
  long long heldStart_ = 0;
  long long given_ = 0;
  long long dropped_ = 0;
};

}  // namespace reelmill
