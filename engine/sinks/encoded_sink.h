#pragma once
// MP4, WebM, animated WebP and animated AVIF through their codec libraries:
// each frame is made 32-bit BGRA at the output size (over the background
// where the kind keeps no transparency) and handed to the writer with its
// time in milliseconds.

#include <memory>
#include <span>
#include <string>

#include "engine/conversion_job.h"
#include "engine/sinks/output_sink.h"
#include "imaging/pixel_image.h"
#include "writers/video/encoded_video_writer.h"
#include "writers/video/video_frame.h"

namespace reelmill {

class EncodedSink final : public OutputSink {
 public:
  EncodedSink(const ConversionJob& job, std::string outputPath);
  ~EncodedSink() override;

  // Some codecs keep an alpha plane only for a GIF that shows transparency.
  bool NeedsTransparencyKnown() const override { return AlphaOf(job_.kind, job_.codec) == AlphaRule::WhenShown; }
  Problem Open(const SinkFormat& format) override;
  Problem Add(const PixelImage& frame, long long start, long long duration) override;
  Problem Close(long long end) override;
  long long Frames() const override { return frames_; }

 private:
  class Writer;
  const PixelImage& Prepared(const PixelImage& frame, Problem& problem);

  const ConversionJob job_;
  const std::string outputPath_;
  SinkFormat format_;
  int width_ = 0;
  int height_ = 0;
  bool keepAlpha_ = false;
  std::unique_ptr<Writer> writer_;
  PixelImage scratch_;
  // At a constant rate the last frame ends with the GIF's play, so each
  // frame waits here until the next one comes or the output ends.
  PixelImage pending_;
  VideoFrame pendingFrame_{};
  long long frames_ = 0;
};


}  // namespace reelmill
