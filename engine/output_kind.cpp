/*
 * Holds the table of output kinds and the table of video codecs per kind. Every question about
 * kinds is answered from those two arrays: lookups by kind, name, alias, caption or file
 * extension, and refusals of a frame rate, codec or frame size a kind cannot hold. Rows are built
 * at compile time by Sequence, JpegMovie and WithLibrary, or written out in full. Each row carries
 * function pointers (sink maker, memory model, rate and size checks) that JobRefusal and others
 * reach through RowOf. File-name helpers derive an output's name and path from the GIF's, and
 * RateText words a fractional frame rate.
 */
#include "engine/output_kind.h"

#include <algorithm>
#include <cctype>

#include "engine/encoder_loader.h"
#include "engine/plan/memory_models.h"
#include "engine/sinks/output_sink.h"
#include "engine/work_paths.h"
#include "imaging/codecs/png_codec.h"
#include "imaging/codecs/tiff_codec.h"
#include "imaging/paths.h"
#include "imaging/pixel_image.h"
#include "imaging/problem.h"
#include "writers/avif/animated_avif_writer.h"
#include "writers/encoders/encoder_module.h"
#include "writers/gif/animated_gif_writer.h"
#include "writers/swf/swf_movie.h"
#include "writers/swf/swf_movie_composition.h"
#include "writers/video/encoded_video_writer.h"
#include "writers/webp/animated_webp_writer.h"

namespace reelmill {

namespace {

// libjpeg takes no side above this: a larger frame must be refused before
// any work, not fail as it is encoded.
constexpr int kJpegMaxSide = 65500;
// Browsers show frames of 10 ms or less for 100 ms: a GIF's frames last
// whole hundredths, so two at least; a WebP's or an AVIF's milliseconds.
constexpr int kShortestGifFrameMs = 20;
constexpr int kShortestMsFrameMs = 11;
// A GIF's loop block says up to 65535 repeats, so 65536 plays; a WebP's
// loop count is the plays, in 16 bits.
constexpr int kMaxGifPlays = 65536;
constexpr int kMaxWebpPlays = 65535;

// Works on the rate as fps / divisor in whole numbers throughout.
Problem SwfRateRefusal(long long fps, long long divisor) {
  const std::string rate = RateText(fps, divisor);
  // The header keeps 8.8 fixed point: whole frames per second below 256
  // and 256ths of one.
  if (fps >= (static_cast<long long>(SwfMovie::kMaxFrameRate) + 1) * divisor)
    return Refusal(ProblemCode::Settings, "a SWF movie plays fewer than " + std::to_string(SwfMovie::kMaxFrameRate + 1) +
                                              " frames per second, not " + rate);
  // The rate in 256ths, fps * 256 / divisor, must be whole. 2997 / 100 gives 767232 % 100 = 32, so
  // it is refused, naming 7672 / 256 (29.96875) and 7673 / 256 as the nearest.
  if (fps * 256 % divisor != 0) {
    const long long below = fps * 256 / divisor;
    return Refusal(ProblemCode::Settings,
                   "a SWF movie keeps its frame rate in 256ths of a frame per second, which cannot say " + rate +
                       " exactly (" + RateText(below, 256) + " and " + RateText(below + 1, 256) + " are the nearest)");
  }
  return {};
}

Problem AnimatedGifRateRefusal(long long fps, long long divisor) {
  // Frames of a GIF last whole hundredths, and browsers show those of
  // under two for 100 ms.
  constexpr long long kMaxRate = 1000 / kShortestGifFrameMs;
  // kMaxRate is 1000 / 20 = 50, compared as fps <= 50 * divisor: 2997 / 100 passes, while 51
  // frames per second is refused.
  if (fps <= kMaxRate * divisor) return {};
  return Refusal(ProblemCode::Settings, "an animated GIF plays at most " + std::to_string(kMaxRate) +
                                            " frames per second, not " + RateText(fps, divisor));
}

// The encoders know their own limits exactly: WebP's, and the video
// encoders' in the module (VP9's padded pictures, say).
Problem WebpSizeRefusal(OutputKind, VideoCodec, int width, int height) {
  return AnimatedWebpWriter::SizeRefusal(width, height);
}
Problem VideoSizeRefusal(OutputKind kind, VideoCodec codec, int width, int height) {
  // When the module cannot be loaded, this refuses no size.
  if (const EncoderModule* module = LoadEncoderModule())
    return module->videoSizeRefusal(VideoFormatOf(kind, codec), width, height);
  return {};
}

// Adds libraryRefusal to a row already built; the PNG and TIFF sequences use it.
constexpr OutputKindRow WithLibrary(OutputKindRow row, Problem (*libraryRefusal)()) {
  row.libraryRefusal = libraryRefusal;
  return row;
}

constexpr OutputKindRow Sequence(OutputKind kind, std::string_view format, std::string_view name,
                                 std::string_view alias, AlphaRule alpha, std::string_view help,
                                 std::string_view limitLabel = {}, int maxSide = 0) {
  // Every sequence shares the caption "Image Sequence", uses its name as its extension, and takes
  // no options or size knob; KindOfCaption tells sequences apart by imageFormat.
  return OutputKindRow{.kind = kind,
                       .family = OutputFamily::Sequence,
                       .caption = "Image Sequence",
                       .imageFormat = format,
                       .name = name,
                       .alias = alias,
                       .extension = name,
                       .options = 0,
                       .help = help,
                       .makeSink = MakeSequenceSink,
                       .memory = SequenceMemory,
                       .alpha = alpha,
                       .sizeKnob = SizeKnobKind::None,
                       .limitLabel = limitLabel,
                       .maxSide = maxSide};
}

constexpr OutputKindRow JpegMovie(OutputKind kind, std::string_view caption, std::string_view name,
                                  std::string_view help, long long maxOutputFrames,
                                  Problem (*rateRefusal)(long long, long long)) {
  // JPEG movies take the window's timing, are sized by quality and share the JPEG side limit. Only
  // maxOutputFrames and rateRefusal differ per kind, and the AVI passes neither.
  return OutputKindRow{.kind = kind,
                       .family = OutputFamily::JpegMovie,
                       .caption = caption,
                       .name = name,
                       .extension = name,
                       .options = kTakesWindowTiming,
                       .help = help,
                       .makeSink = MakeJpegMovieSink,
                       .memory = JpegMovieMemory,
                       .sizeKnob = SizeKnobKind::Quality,
                       .maxOutputFrames = maxOutputFrames,
                       .rateRefusal = rateRefusal,
                       .limitLabel = "JPEG",
                       .maxSide = kJpegMaxSide};
}

// The window lists the captions in this order; its first three come first.
constexpr OutputKindRow kRows[] = {
    JpegMovie(OutputKind::Swf, "Flash(SWF)", "swf", "movie of JPEG frames",
              static_cast<long long>(kMaxJpegMovieFrames), SwfRateRefusal),
    JpegMovie(OutputKind::Avi, "Video(AVI)", "avi", "Motion-JPEG video", 0, nullptr),
    Sequence(OutputKind::Bmp, "BMP", "bmp", {}, AlphaRule::None, "image sequence"),
    Sequence(OutputKind::Tga, "TGA", "tga", {}, AlphaRule::Always, "image sequence"),
    Sequence(OutputKind::Jpg, "JPG", "jpg", "jpeg", AlphaRule::None, "image sequence", "JPEG", kJpegMaxSide),
    // A still GIF keeps its own palette, transparent entry and all.
    Sequence(OutputKind::Gif, "GIF", "gif", {}, AlphaRule::None, "image sequence of still GIFs"),
    WithLibrary(Sequence(OutputKind::Png, "PNG", "png", {}, AlphaRule::Always, "image sequence"), PngLibraryRefusal),
    WithLibrary(Sequence(OutputKind::Tiff, "TIFF", "tiff", "tif", AlphaRule::Always, "image sequence"),
                TiffLibraryRefusal),
    {.kind = OutputKind::Mp4,
     .family = OutputFamily::Encoded,
     .caption = "Video(MP4)",
     .name = "mp4",
     .extension = "mp4",
     .options = kTakesCrf | kTakesPreset | kTakesCodec,
     .help = "H.264, 4:2:0",
     .makeSink = MakeEncodedSink,
     .memory = EncodedMemory,
     .sinkFlattens = true,
     .sizeKnob = SizeKnobKind::Crf,
     .sideStep = 2,
     .exactSizeRefusal = VideoSizeRefusal},
    {.kind = OutputKind::WebM,
     .family = OutputFamily::Encoded,
     .caption = "Video(WebM)",
     .name = "webm",
     .extension = "webm",
     .options = kTakesCrf | kTakesPreset | kTakesCodec,
     .help = "VP9, 4:2:0, with alpha when the GIF has transparent pixels",
     .makeSink = MakeEncodedSink,
     .memory = EncodedMemory,
     .sinkFlattens = true,
     .sizeKnob = SizeKnobKind::Crf,
     .exactSizeRefusal = VideoSizeRefusal},
    {.kind = OutputKind::Webp,
     .family = OutputFamily::Encoded,
     .caption = "Animated WebP",
     .name = "webp",
     .extension = "webp",
     .options = kTakesLoop,
     .help = "animated, lossless unless --quality",
     .makeSink = MakeEncodedSink,
     .memory = EncodedMemory,
     .alpha = AlphaRule::Always,
     .sinkFlattens = true,
     .sizeKnob = SizeKnobKind::Quality,
     .maxPlayCount = kMaxWebpPlays,
     .shortestFrameMs = kShortestMsFrameMs,
     .limitLabel = "WebP",
     .maxSide = AnimatedWebpWriter::kMaxSide,
     .exactSizeRefusal = WebpSizeRefusal},
    {.kind = OutputKind::AnimatedGif,
     .family = OutputFamily::Encoded,
     .caption = "Animated GIF",
     .name = "animated-gif",
     .extension = "gif",
     .options = kTakesLoop,
     .help = "one animated GIF made small, lossless unless --size, --fps or --quality below 100; gif is a sequence "
             "of stills",
     .makeSink = MakeAnimatedGifSink,
     .memory = AnimatedGifMemory,
     .alpha = AlphaRule::Always,
     .keepsGifDelays = true,
     .clipMaxFps = 30,
     .clipMaxWidth = 640,
     .sizeKnob = SizeKnobKind::Quality,
     .maxPlayCount = kMaxGifPlays,
     .shortestFrameMs = kShortestGifFrameMs,
     .rateRefusal = AnimatedGifRateRefusal,
     .limitLabel = "GIF",
     .maxSide = AnimatedGifWriter::kMaxSide},
    {.kind = OutputKind::Avif,
     .family = OutputFamily::Encoded,
     .caption = "Animated AVIF",
     .name = "avif",
     .extension = "avif",
     .options = kTakesCrf | kTakesPreset,
     .help = "AV1 image sequence, 4:2:0, with alpha when the GIF has transparent pixels; browsers loop it for ever, "
             "whatever the GIF's loop count",
     .makeSink = MakeEncodedSink,
     .memory = EncodedMemory,
     .sinkFlattens = true,
     .sizeKnob = SizeKnobKind::Crf,
     .shortestFrameMs = kShortestMsFrameMs,
     .limitLabel = "AVIF",
     .maxSide = AnimatedAvifWriter::kMaxWidth,
     .maxHeight = AnimatedAvifWriter::kMaxHeight,
     .maxPixels = static_cast<std::uint64_t>(AnimatedAvifWriter::kMaxPixels)},
};

// The codecs each kind with a constant quality holds, its own first. WebM
// holds only VP8, VP9 and AV1, and VP9 in MP4 plays in fewer players than
// either. AV1's levels are its own: never 0 in an AVIF, which would be a
// lossless picture many times the GIF's size.
constexpr int kAv1Crf = EncodedVideoWriter::kAv1Crf;
constexpr int kAvifQuantizer = AnimatedAvifWriter::kDefaultQuantizer;
// CodecsOf returns the first contiguous run of a kind's rows, so each kind's rows must stay
// adjacent. The first row of each run is what VideoCodec::Default picks.
constexpr CodecRow kCodecs[] = {
    {OutputKind::Mp4, VideoCodec::H264, "h264", "H.264", 0, 51, 23, 50, 12, AlphaRule::None,
     EncodedVideoWriter::kMaxH264Side},
    {OutputKind::Mp4, VideoCodec::Av1, "av1", "AV1", 0, 63, kAv1Crf, 63, 10, AlphaRule::None,
     EncodedVideoWriter::kMaxAv1Side},
    {OutputKind::WebM, VideoCodec::Vp9, "vp9", "VP9", 0, 63, 32, 63, 10, AlphaRule::WhenShown,
     EncodedVideoWriter::kMaxVp9Side},
    {OutputKind::WebM, VideoCodec::Av1, "av1", "AV1", 0, 63, kAv1Crf, 63, 10, AlphaRule::None,
     EncodedVideoWriter::kMaxAv1Side},
    {OutputKind::Avif, VideoCodec::Av1, "av1", "AVIF", 1, 63, kAvifQuantizer, 63, 10, AlphaRule::WhenShown,
     AnimatedAvifWriter::kMaxWidth},
};

bool SameText(std::string_view a, std::string_view b) {
  // Compares case-insensitively, passing each char through unsigned char as std::tolower requires
  // for bytes above 127.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

// A view over the static table, so the span stays valid for the whole run.
std::span<const OutputKindRow> OutputKinds() { return kRows; }

// "av1" names rows of three kinds, all VideoCodec::Av1, so the first match serves; "VP9" finds Vp9
// since case is ignored.
std::optional<VideoCodec> CodecNamed(std::string_view name) {
  for (const CodecRow& row : kCodecs)
    if (SameText(name, row.name)) return row.codec;
  return std::nullopt;
}

// The run starts at the kind's first row and ends at the next row of another kind: WebM gets its
// VP9 and AV1 rows. A kind with no rows gets an empty span at the table's end.
std::span<const CodecRow> CodecsOf(OutputKind kind) {
  const CodecRow* first = std::find_if(std::begin(kCodecs), std::end(kCodecs), [kind](const CodecRow& row) {
    return row.kind == kind;
  });
  const CodecRow* last = std::find_if(first, std::end(kCodecs), [kind](const CodecRow& row) {
    return row.kind != kind;
  });
  return {first, last};
}

// Returns null both for a kind with no codec rows and for a codec the kind does not hold. Default
// picks the kind's first row, H.264 for MP4.
const CodecRow* CodecRowOf(OutputKind kind, VideoCodec codec) {
  const auto codecs = CodecsOf(kind);
  if (codecs.empty()) return nullptr;
  if (codec == VideoCodec::Default) return &codecs.front();
  for (const CodecRow& row : codecs)
    if (row.codec == codec) return &row;
  return nullptr;
}

// Only MP4 and WebM have two rows; AVIF's single AV1 row leaves it with no choice to make.
bool TakesCodec(OutputKind kind) { return CodecsOf(kind).size() > 1; }

// The codec's rule wins over the kind's: WebM with VP9 keeps alpha when shown, with AV1 none.
// Kinds without codec rows use their own row's rule.
AlphaRule AlphaOf(OutputKind kind, VideoCodec codec) {
  if (const CodecRow* row = CodecRowOf(kind, codec)) return row->alpha;
  return RowOf(kind).alpha;
}

Problem CodecRefusal(OutputKind kind, VideoCodec codec) {
  if (codec == VideoCodec::Default || CodecRowOf(kind, codec)) return {};
  const auto codecs = CodecsOf(kind);
  const auto named = std::find_if(std::begin(kCodecs), std::end(kCodecs), [codec](const CodecRow& row) {
    return row.codec == codec;
  });
  // The asked codec's name comes from whichever kind's row holds it; a codec in no row leaves it
  // empty.
  const std::string asked(named != std::end(kCodecs) ? named->name : "");
  // An AVIF asked for H.264 reads "avif takes no video codec"; MP4 asked for VP9 reads "mp4 takes
  // h264 or av1, not vp9".
  if (codecs.size() < 2) return Refusal(ProblemCode::Settings, std::string(RowOf(kind).name) + " takes no video codec");
  return Refusal(ProblemCode::Settings, std::string(RowOf(kind).name) + " takes " + std::string(codecs[0].name) +
                                            " or " + std::string(codecs[1].name) + ", not " + asked);
}

// An unknown kind falls back to the first row, the SWF's, so callers always get a row.
const OutputKindRow& RowOf(OutputKind kind) {
  for (const OutputKindRow& row : kRows)
    if (row.kind == kind) return row;
  return kRows[0];
}

// Names and aliases match in any case: "JPEG" gives Jpg, "tif" gives Tiff, "gif" gives the still
// sequence and "animated-gif" the animated GIF.
std::optional<OutputKind> KindNamed(std::string_view name) {
  for (const OutputKindRow& row : kRows)
    if (SameText(name, row.name) || (!row.alias.empty() && SameText(name, row.alias))) return row.kind;
  return std::nullopt;
}

// Sequences are skipped, so "clip.GIF" gives the animated GIF rather than the GIF sequence, and
// "a.jpg" gives nothing.
std::optional<OutputKind> KindOfFileName(std::string_view fileName) {
  for (const OutputKindRow& row : kRows)
    if (row.family != OutputFamily::Sequence && HasExtension(fileName, row.extension)) return row.kind;
  return std::nullopt;
}

// All sequences share one caption, so for them imageFormat must match too; other kinds match by
// caption alone.
std::optional<OutputKind> KindOfCaption(std::string_view caption, std::string_view imageFormat) {
  for (const OutputKindRow& row : kRows)
    if (row.caption == caption && (row.family != OutputFamily::Sequence || row.imageFormat == imageFormat))
      return row.kind;
  return std::nullopt;
}

bool HasExtension(std::string_view text, std::string_view extension) {
  // The character just before the extension must be a dot: "clip.GIF" and ".gif" have "gif", while
  // "xgif" and "gif" do not.
  if (text.size() < extension.size() + 1 || text[text.size() - extension.size() - 1] != '.') return false;
  return SameText(text.substr(text.size() - extension.size()), extension);
}

// Matches by extension alone, in any case, and takes several animation formats besides GIF.
bool IsAnimationName(std::string_view name) {
  static constexpr std::string_view kExtensions[] = {"gif", "webp", "apng", "avif", "mp4", "m4v", "mov", "webm", "mkv"};
  return std::any_of(std::begin(kExtensions), std::end(kExtensions),
                     [&](std::string_view extension) { return HasExtension(name, extension); });
}

bool FolderTakes(std::string_view name, const std::vector<std::string>& names) {
  if (!IsAnimationName(name)) return false;
  if (HasExtension(name, "gif")) return true;
  // The stem ends at the last dot, the one HasExtension found before the extension.
  const std::string_view stem = name.substr(0, name.rfind('.'));
  // A non-GIF animation is left out when its "<stem>.gif", in any case, is among names: with
  // a.webp and a.GIF both present, only a.GIF is taken. The length test, stem plus four, rejects
  // longer names that merely start with the stem.
  return std::none_of(names.begin(), names.end(), [&](const std::string& other) {
    return other.size() == stem.size() + 4 && HasExtension(other, "gif") && SameText(std::string_view(other).substr(0, stem.size()), stem);
  });
}

std::string OutputFileName(const std::string& gifFileName, std::string_view extension) {
  // A "gif" extension keeps its dot and the stem as written: "Clip.GIF" with mp4 gives "Clip.mp4".
  if (HasExtension(gifFileName, "gif")) return gifFileName.substr(0, gifFileName.size() - 3) + std::string(extension);
  const auto dot = gifFileName.rfind('.');
  // A leading dot starts a hidden name, not an extension.
  const std::string stem = dot == std::string::npos || dot == 0 ? gifFileName : gifFileName.substr(0, dot);
  // Only the last extension is replaced: "a.b.webp" gives "a.b.mp4", ".hidden" gives
  // ".hidden.mp4", and a name without a dot gains one.
  return stem + "." + std::string(extension);
}

std::string OutputPathOf(OutputKind kind, const std::string& folder, const std::string& gifPath) {
  const OutputKindRow& row = RowOf(kind);
  // A sequence's path is that of its frame 0.
  if (row.family == OutputFamily::Sequence) return SequenceFramePath(folder, gifPath, std::string(row.extension), 0);
  // Only the GIF's file name is kept, appended to folder, which ends in '/'.
  return folder + OutputFileName(FileNameOf(gifPath), row.extension);
}

Problem SizeRefusal(OutputKind kind, int width, int height, VideoCodec codec) {
  const OutputKindRow& row = RowOf(kind);
  // With both sides at least 1, a row's exact check gives the whole answer, skipping the table
  // limits and the PixelImage cap below.
  if (row.exactSizeRefusal && width >= 1 && height >= 1) return row.exactSizeRefusal(kind, codec, width, height);
  const CodecRow* codecRow = CodecRowOf(kind, codec);
  // A codec row's label and side limit override the kind's; maxHeight and maxPixels come only from
  // the kind's row.
  const std::string_view label = codecRow ? codecRow->label : row.limitLabel;
  const int maxSide = codecRow ? codecRow->maxSide : row.maxSide;
  const std::string size = std::to_string(width) + " x " + std::to_string(height);
  // Negative sides count as 0, and the product is taken in 64 bits so it cannot overflow.
  const std::uint64_t pixels =
      static_cast<std::uint64_t>(std::max(width, 0)) * static_cast<std::uint64_t>(std::max(height, 0));
  // Without its own height limit, a kind holds the height to the same side limit; a maxSide of 0,
  // as for BMP, sets no side limit.
  const int maxHeight = row.maxHeight > 0 ? row.maxHeight : maxSide;
  if ((maxSide > 0 && (width > maxSide || height > maxHeight)) || (row.maxPixels > 0 && pixels > row.maxPixels))
    return Refusal(ProblemCode::Settings,
                   std::string(label) + " takes frames of at most " + std::to_string(maxSide) + " x " +
                       std::to_string(maxHeight) + " pixels" +
                       (row.maxPixels > 0 ? ", " + std::to_string(row.maxPixels) + " in all" : std::string()) +
                       ", and these are " + size);
  // Every kind that reaches this point is then held to the most pixels a PixelImage may have.
  if (pixels > PixelImage::kMaxPixels)
    return Refusal(ProblemCode::Settings, "the frame size " + size + " is larger than a frame may be (" +
                                              std::to_string(PixelImage::kMaxPixels) + " pixels)");
  return {};
}

std::string RateText(long long fps, long long divisor) {
  // A divisor of 0 or 1 prints fps as a whole number.
  if (divisor <= 1) return std::to_string(fps);
  // A divisor that divides a power of ten says the rate as decimals: 2997 /
  // 100 is 29.97, 7672 / 256 is 29.96875.
  long long power = 10;
  int digits = 1;
  while (power % divisor != 0 && digits < 12) power *= 10, ++digits;
  if (power % divisor != 0) return std::to_string(fps) + "/" + std::to_string(divisor);
  const long long scaled = fps % divisor * (power / divisor);
  // Adding power before dropping its leading 1 keeps leading zeros: 3001 / 1000 gives 1001, hence
  // "001" and "3.001". For 7672 / 256, 248 * 390625 = 96875000 becomes "29.96875".
  std::string decimals = std::to_string(power + scaled).substr(1);
  // Trailing zeros are dropped, and all of them for 6000 / 1000, which prints "6".
  decimals.erase(decimals.find_last_not_of('0') + 1);
  return std::to_string(fps / divisor) + (decimals.empty() ? "" : "." + decimals);
}

VideoFormat VideoFormatOf(OutputKind kind, VideoCodec codec) {
  // Only Av1 is tested, so Default or any other codec gives VP9 in WebM and H.264 for every other
  // kind.
  if (kind == OutputKind::WebM) return codec == VideoCodec::Av1 ? VideoFormat::WebMAv1 : VideoFormat::WebMVp9;
  return codec == VideoCodec::Av1 ? VideoFormat::Mp4Av1 : VideoFormat::Mp4H264;
}

}  // namespace reelmill
