/*
 * Gives the sinks their written frame size and a 32-bit BGRA copy at the job's size, built in the
 * caller's scratch image.
 */
#include "engine/sinks/sink_frames.h"

#include "engine/sinks/recorded_frame.h"
#include "engine/source/scale_image.h"

namespace reelmill {

// The declared size counts only when both sides are positive; width 640 with height 0 uses the
// format's size.
FrameSize WrittenSize(const ConversionJob& job, const SinkFormat& format) {
  if (job.width > 0 && job.height > 0) return {job.width, job.height};
  return {format.frameWidth, format.frameHeight};
}

Problem ToBgraAtSize(const PixelImage& frame, const ConversionJob& job, PixelImage& scratch) {
  const auto refused = [&] {
    return Refusal(ProblemCode::OverMemory, "a frame could not be copied at " + std::to_string(frame.Width()) + " x " +
                                                std::to_string(frame.Height()) + " to be encoded");
  };
  if (!ToBgra(frame, scratch)) return refused();
  if (!NeedsScaling(frame, job.width, job.height)) return {};
  ScaleImage(scratch, job.width, job.height);
  // A scratch left at another size means scaling failed.
  if (scratch.Width() == job.width && scratch.Height() == job.height) return {};
  return Refusal(ProblemCode::OverMemory,
                 "a frame could not be scaled to " + std::to_string(job.width) + " x " + std::to_string(job.height));
}

}  // namespace reelmill
