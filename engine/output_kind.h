#pragma once
// Every kind of output as one row of a table: what the window calls it, what
// the command line calls it, the files it writes, the options that apply,
// the sink that writes it, what it keeps of transparency, the sizes, rates
// and loop counts it takes, its codecs' quality levels and what converting
// to it holds in memory. The window, the command line, the plan, the
// pipeline, naming and the report ask the row, never which kind it is; a new
// kind is a new row, and a sink (engine/output_sink.h) when no family fits.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "imaging/problem.h"
#include "writers/video/encoded_video_writer.h"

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

class OutputSink;
struct JobMemory;
struct MemoryQuestion;
struct SinkRequest;

// What a kind's files keep of the GIF's transparency.
enum class AlphaRule {
  None,       // every frame shows the background where the GIF is transparent
  Always,     // kept as it is
  WhenShown,  // an alpha plane only for a GIF that shows transparency (a pass of the decoder tells)
};

// How the size of a kind's file is fitted to --max-size.
enum class SizeKnobKind { None, Quality, Crf };

// A codec a kind's files may hold, with the constant-quality levels it takes.
struct CodecRow {
  OutputKind kind;
  VideoCodec codec;
  std::string_view name;   // --codec
  std::string_view label;  // names the codec's limits in a refusal ("H.264")
  int crfLowest;           // --crf takes crfLowest to crfHighest
  int crfHighest;
  int crfDefault;
  int crfAtQuality10;  // --quality 10; the qualities between follow in a line from the default at 100
  int crfFitBest;      // the finest a size fit tries
  AlphaRule alpha;
  int maxSide;  // the largest side the codec takes; 0: only the pixel limit
};

struct OutputKindRow {
  OutputKind kind;
  OutputFamily family;
  std::string_view caption;      // the window's "Convert To:" item
  std::string_view imageFormat = {};  // a sequence's "Image Format:" item; empty for the others
  std::string_view name;         // --to, and the report
  std::string_view alias = {};  // another spelling --to takes; empty for none
  std::string_view extension;    // of the files written
  unsigned options;              // KindOption bits
  std::string_view help;         // for --help: what the kind writes
  std::unique_ptr<OutputSink> (*makeSink)(const SinkRequest& request);
  // What the sink holds beside the decoder: `base` whatever the threads, and
  // per encoding thread.
  JobMemory (*memory)(const MemoryQuestion& question);
  AlphaRule alpha = AlphaRule::None;  // for kinds without codec rows
  // The sink lays frames over the background itself, after scaling, so the
  // scaled edges blend as the GIF's do; otherwise the frame shaper does.
  bool sinkFlattens = false;
  // A whole GIF at its own pace keeps its delays to the hundredth.
  bool keepsGifDelays = false;
  // For a clip given without --fps or --size: at most this rate and this
  // width, as makers of such files choose them; 0: the clip's own.
  int clipMaxFps = 0;
  int clipMaxWidth = 0;
  SizeKnobKind sizeKnob = SizeKnobKind::None;  // Crf: the codec row's levels
  // The most plays a loop count says (kTakesLoop); 0: none.
  int maxPlayCount = 0;
  // Browsers show a frame shorter than this for 100 ms: frames that would
  // be shorter are dropped, the one before shown the longer (0: no rule).
  int shortestFrameMs = 0;
  // The most output frames its container holds (SWF); 0: no limit but memory.
  long long maxOutputFrames = 0;
  // Why frames of `fps` / `divisor` per second cannot be written (SWF's 8.8
  // fixed point, a GIF's hundredths); null: any rate.
  Problem (*rateRefusal)(long long fps, long long divisor) = nullptr;
  // Limits of kinds without codec rows: names the limit in a refusal
  // ("JPEG"), the largest side, and where the limit is no square the tallest
  // frame (0: maxSide) and the most pixels in a frame (0: only the pixel limit).
  std::string_view limitLabel = {};
  int maxSide = 0;
  int maxHeight = 0;
  std::uint64_t maxPixels = 0;
  // A side worked out from the aspect ratio is a multiple of this: H.264 in
  // 4:2:0 halves both sides for its colour planes.
  int sideStep = 1;
  // Why the library its files need, loaded on first use, cannot be loaded;
  // null: linked, or checked by its writer as it opens.
  Problem (*libraryRefusal)() = nullptr;
  // The writer's own, exact judgement of a size, beside the limits above
  // (VP9's padded pictures, say); null: the limits say it all.
  Problem (*exactSizeRefusal)(OutputKind kind, VideoCodec codec, int width, int height) = nullptr;
};

// Every row, in the order the window lists the captions.
std::span<const OutputKindRow> OutputKinds();
const OutputKindRow& RowOf(OutputKind kind);
// The codec row of `codec` in `kind` (Default: the kind's own); null for
// kinds that hold no constant-quality codec, or a codec the kind does not take.
const CodecRow* CodecRowOf(OutputKind kind, VideoCodec codec);
// Whether `kind` takes --codec: its codec rows are more than one.
bool TakesCodec(OutputKind kind);
// The codecs `kind` takes, its own first.
std::span<const CodecRow> CodecsOf(OutputKind kind);
// What `kind` with `codec` keeps of the GIF's transparency.
AlphaRule AlphaOf(OutputKind kind, VideoCodec codec);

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

// The writer's container and codec for a video kind and --codec.
VideoFormat VideoFormatOf(OutputKind kind, VideoCodec codec);

// "25", "29.97" or "30000/1001": a rate of fps / divisor as people write it.
std::string RateText(long long fps, long long divisor);

// True when `text` ends in "." + `extension`, in any case.
bool HasExtension(std::string_view text, std::string_view extension);

// Whether a folder's entry `name` is an input by its extension: a GIF, or
// an animation read beside GIFs (WebP, APNG, AVIF, a clip). Plain ".png"
// is not, as folders of stills and of frames are common; named on its own a
// PNG is read by its content like any file.
bool IsAnimationName(std::string_view name);
// Whether a folder walk takes `name`, one of the folder's `names`: an
// animation by its name, but not one that is no GIF beside a GIF of the
// same stem, which is most likely that GIF's output.
bool FolderTakes(std::string_view name, const std::vector<std::string>& names);

// Why frames of `width` x `height` cannot be written as `kind`, before any
// work: the codec's side limit, or the pixel limit of a frame; no problem
// when they can.
Problem SizeRefusal(OutputKind kind, int width, int height, VideoCodec codec = VideoCodec::Default);

}  // namespace reelmill
