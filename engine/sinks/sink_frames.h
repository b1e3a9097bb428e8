#pragma once
// What the sinks do alike to the frames they are given: the size they are
// written at, and a true-colour copy at that size for the encoders that
// take 32-bit frames.

#include "engine/conversion_job.h"
#include "engine/sinks/output_sink.h"
#include "imaging/pixel_image.h"

namespace reelmill {

// The size frames are written at: the job's declared size, or the frames' own.
FrameSize WrittenSize(const ConversionJob& job, const SinkFormat& format);

// `frame` as 32-bit BGRA with straight alpha at the job's declared size, in
// `scratch` (whose memory it reuses); OverMemory when the copy cannot be made.
Problem ToBgraAtSize(const PixelImage& frame, const ConversionJob& job, PixelImage& scratch);

}  // namespace reelmill
