#pragma once
// Every kind of output as one row of a table: what the window calls it, what
// the command line calls it, the files it writes, the options that apply, the
// sizes its codec takes and what converting to it holds in memory. The
// window, the command line, the plan, naming and the report read this table;
// a new kind is a new row and a sink (engine/output_sink.h).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "engine/memory_budget.h"
#include "imaging/problem.h"

namespace reelmill {

enum class OutputKind { Swf, Avi, Bmp, Tga, Jpg, Gif, Png, Tiff, Mp4, WebM, Webp, AnimatedGif, Avif };

enum class OutputFamily {
  // JPEG frames at a constant frame rate in our own containers (AVI, SWF).
  JpegMovie,
  // One still image file per frame, numbered.
  Sequence,
  // Encoded by a codec library straight from the frames, each for its time.
  Encoded,
};

// What a kind does with the options beyond those every kind takes (size,
// crop, quality, rate, cut, speed, background); the command line refuses an
// option a kind has no use for.
enum KindOption : unsigned {
  kTakesWindowTiming = 1u << 0,  // --timing window: the window's recording, step by step
  kTakesCrf = 1u << 1,
  kTakesPreset = 1u << 2,
  kTakesLoop = 1u << 3,   // how often the output plays
  kTakesCodec = 1u << 4,  // --codec: the video codec in the container
};

// The codec a video kind writes; Default is the kind's own (H.264 in MP4,
// VP9 in WebM).
enum class VideoCodec { Default, H264, Vp9, Av1 };

// The codec --codec names (h264, vp9 or av1, any case); nullopt for none.
std::optional<VideoCodec> CodecNamed(std::string_view name);
// Why `kind` cannot hold `codec`, naming the codecs it takes; no problem
// when it can (Default always fits).
Problem CodecRefusal(OutputKind kind, VideoCodec codec);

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

struct OutputKindRow {
  OutputKind kind;
  OutputFamily family;
  std::string_view caption;      // the window's "Convert To:" item
  std::string_view imageFormat;  // a sequence's "Image Format:" item; empty for the others
  std::string_view name;         // --to, and the report
  std::string_view alias;        // another spelling --to takes; empty for none
  std::string_view extension;    // of the files written
  unsigned options;              // KindOption bits
  std::string_view codec;        // names the limit in a refusal ("H.264"); empty without one
  int maxSide;                   // the largest side the codec takes; 0: only the pixel limit
  // A side worked out from the aspect ratio is a multiple of this: H.264 in
  // 4:2:0 halves both sides for its colour planes.
  int sideStep;
  // What the sink holds beside the decoder: `base` whatever the threads, and
  // per encoding thread.
  JobMemory (*memory)(const MemoryQuestion& question);
  std::string_view help;  // for --help: what the kind writes
  // Where the codec's limit is no square: the tallest frame (0: maxSide) and
  // the most pixels in a frame (0: only the pixel limit).
  int maxHeight = 0;
  std::uint64_t maxPixels = 0;
};

// Every row, in the order the window lists the captions.
std::span<const OutputKindRow> OutputKinds();
const OutputKindRow& RowOf(OutputKind kind);

// The kind --to names (any case, or the alias); nullopt for none.
std::optional<OutputKind> KindNamed(std::string_view name);
// The kind of a one-file output whose file name ends in its extension (any
// case): "clip.mp4" gives MP4; nullopt for none and for sequences.
std::optional<OutputKind> KindOfFileName(std::string_view fileName);
// The kind the window's "Convert To:" caption and "Image Format:" item choose.
std::optional<OutputKind> KindOfCaption(std::string_view caption, std::string_view imageFormat);

// Whether the kind writes one file per GIF (rather than a numbered sequence).
inline bool WritesOneFile(OutputKind kind) { return RowOf(kind).family != OutputFamily::Sequence; }

// The output file for a GIF named `gifFileName`: a name ending in ".gif" (any
// case) has its last three characters replaced ("clip.gif" gives
// "clip.avi"); any other name gets its extension replaced, or the extension
// added when it has none ("anim" gives "anim.avi", "clip.jpeg" gives
// "clip.avi"). The window and the command line name files alike.
std::string OutputFileName(const std::string& gifFileName, std::string_view extension);
// <folder><output file name> for a one-file kind; for a sequence its first
// frame's file.
std::string OutputPathOf(OutputKind kind, const std::string& folder, const std::string& gifPath);

// True when `text` ends in "." + `extension`, in any case.
bool HasExtension(std::string_view text, std::string_view extension);

// Why frames of `width` x `height` cannot be written as `kind`, before any
// work: the codec's side limit, or the pixel limit of a frame; no problem
// when they can.
Problem SizeRefusal(OutputKind kind, int width, int height, VideoCodec codec = VideoCodec::Default);

}  // namespace reelmill
