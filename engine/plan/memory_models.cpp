/*
 * Supplies the byte counts of 32-bit frames that the memory models add up, and the buffers that
 * scaling a frame holds when the output's size differs from the decoded one.
 */
#include "engine/plan/memory_models.h"

#include <algorithm>

#include "imaging/pixel_image.h"

namespace reelmill {

std::uint64_t FrameBytes32(std::int64_t width, std::int64_t height) {
  // A negative height counts as no rows.
  return PixelImage::StrideFor(width, 32) * static_cast<std::uint64_t>(std::max<std::int64_t>(height, 0));
}

std::uint64_t ScalingBytes(const MemoryQuestion& question) {
  if (question.outputWidth == question.width && question.outputHeight == question.height) return 0;
  return FrameBytes32(question.width, question.height) + FrameBytes32(question.width + 20, question.height + 20) +
         FrameBytes32(question.outputWidth, question.outputHeight);
}

}  // namespace reelmill
