#pragma once
// Between the timing stage and a sink whose files browsers play: browsers
// show a frame of 10 ms or less for 100 ms, so a GIF sped up, or resampled
// at a high rate, would play many times slower than asked. No frame shorter
// than the kind's shortest is written: a frame that comes sooner than that
// after the one before is dropped, and the one before shows until the next
// frame that is kept; a last frame too short to keep leaves its time to the
// one before. Every frame written starts when it did, so the play keeps its
// pace and lasts what was asked. Frames are counted, for a warning when
// some were dropped.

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
  // A kept frame waiting to be written.
  struct Kept {
    PixelImage frame;
    long long start = 0;
    long long duration = 0;  // known once the next frame kept comes
    bool there = false;
  };

  OutputSink& sink_;
  const long long shortest_;
  // The frame before the last, whose time is known, and the last kept: the
  // one before waits too, for a last frame too short to be kept to leave it
  // its time.
  Kept before_;
  Kept last_;
  long long given_ = 0;
  long long dropped_ = 0;
};

}  // namespace reelmill
