#pragma once
// One animated GIF (writers/gif): lossless by default, each frame exactly as
// the GIF shows it for its own delay in hundredths (0 and 1 kept as they
// were, for players to read the GIF's way), the loop count kept. A declared
// size, a frame rate or a quality below 100 make it lossy: the frames are
// scaled or resampled and quantised by libimagequant. Whenever the frames
// are the GIF's own and the new file would be no smaller, the GIF itself is
// written, byte for byte.

#include <memory>
#include <string>
#include <vector>

#include "engine/conversion_job.h"
#include "engine/sinks/output_sink.h"
#include "imaging/pixel_image.h"

namespace reelmill {

class AnimatedGifWriter;
class FrameSource;

class AnimatedGifSink final : public OutputSink {
 public:
  // `source` gives the GIF's bytes, written instead when they are smaller.
  AnimatedGifSink(const ConversionJob& job, std::string outputPath, const FrameSource& source);
  ~AnimatedGifSink() override;

  Problem Open(const SinkFormat& format) override;
  Problem Add(const PixelImage& frame, long long start, long long duration) override;
  Problem Close(long long end) override;
  long long Frames() const override;
  Notes Closed() const override;

 private:
  long long Centiseconds(long long time) const;

  const ConversionJob job_;
  const std::string outputPath_;
  const FrameSource& source_;
  SinkFormat format_;
  int width_ = 0;
  int height_ = 0;
  bool ownFrames_ = false;  // the GIF's frames at its own times: the GIF itself may stand for them
  bool fromClip_ = false;   // a clip's frames, written as its defaults say
  std::unique_ptr<AnimatedGifWriter> writer_;
  PixelImage scratch_;
};

// Whether `job` writes every frame exactly (neither a size other than the
// GIF's `width` x `height`, nor a frame rate, nor a quality below 100).
bool AnimatedGifLossless(const ConversionJob& job, int width, int height);

}  // namespace reelmill
