#pragma once
// Between the frame source and the timing stage: what a conversion does to
// each frame's pixels before any stage or sink sees it. It takes the crop
// asked for and, with a background to flatten on, lays the frame over it,
// for every kind whose sink does not lay frames over the background itself.
// Sinks get frames of the cropped size and never know this ran.

#include <cstdint>

#include "engine/conversion_job.h"
#include "imaging/pixel_image.h"

namespace reelmill {

class FrameShaper {
 public:
  explicit FrameShaper(const ConversionJob& job);
  // Whether frames pass as they are.
  bool Idle() const { return !crop_.Any() && !flatten_; }
  // `frame` as this conversion takes it, valid until the next call; the
  // frame itself when nothing applies, null when the copy cannot be made.
  // The crop must lie within the frame (CropRefusal).
  const PixelImage* Shape(const PixelImage& frame);

 private:
  const CropRect crop_;
  const bool flatten_;
  const std::uint32_t background_;
  PixelImage shaped_;
};


// The bytes a FrameShaper holds for frames of `width` x `height`.
std::uint64_t ShaperBytes(const ConversionJob& job, int width, int height);

}  // namespace reelmill
