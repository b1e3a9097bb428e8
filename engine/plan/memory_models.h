#pragma once
// What converting one GIF holds in memory beside the decoder, one model per
// family of sinks, measured by bench/convert/memory_models.cpp (each within
// 1.5 times what a conversion really takes, and never below it by more than
// the program's allowance). The kinds' rows name them; the plan adds the
// decoder's canvases and the file itself.

#include <cstdint>
#include <string_view>

#include "engine/plan/memory_budget.h"
#include "engine/output_kind.h"

namespace reelmill {

// What converting one GIF holds in memory depends on these.
struct MemoryQuestion {
  OutputKind kind = OutputKind::Avi;
  int width = 0;  // the frames as decoded (the screen)
  int height = 0;
  int outputWidth = 0;  // as written; equal to the frames' without scaling
  int outputHeight = 0;
  std::string_view preset;  // the encoder's speed, where the kind has one
  VideoCodec codec = VideoCodec::Default;
  std::uint64_t fileBytes = 0;  // of the GIF: what lossless codings of its frames come to
  bool lossless = true;         // an animated GIF that keeps every frame exactly
};

// The bytes of a 32-bit frame of `width` x `height`.
std::uint64_t FrameBytes32(std::int64_t width, std::int64_t height);
// What scaling a frame to the output's size holds: a true-colour copy, the
// copy grown by its replicated edges and the result; none without scaling.
std::uint64_t ScalingBytes(const MemoryQuestion& question);

// AVI and SWF: the frame pack's memory, and per encoder its JPEG buffers, a
// scaled copy and the frames waiting for it.
JobMemory JpegMovieMemory(const MemoryQuestion& question);
// Image sequences: per encoder its working copies and the frames waiting for it.
JobMemory SequenceMemory(const MemoryQuestion& question);
// MP4, WebM, WebP and AVIF: the encoder's look-ahead, a true-colour copy and
// the scaled frame.
JobMemory EncodedMemory(const MemoryQuestion& question);
// The animated GIF: the writer's canvases and codings, libimagequant's
// copies when lossy, a true-colour copy and the scaled frame.
JobMemory AnimatedGifMemory(const MemoryQuestion& question);

}  // namespace reelmill
