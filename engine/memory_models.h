#pragma once
// What converting one GIF holds in memory beside the decoder, one model per
// family of sinks, measured by bench/convert/bench_memory.sh. The kinds'
// rows name them; the plan adds the decoder's canvases and the file itself.

#include <string_view>

#include "engine/memory_budget.h"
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
};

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
