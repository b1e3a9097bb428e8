#include "engine/output_kind.h"

#include <algorithm>
#include <cctype>

#include "engine/animated_gif_sink.h"
#include "engine/encoded_sink.h"
#include "engine/encoder_loader.h"
#include "engine/jpeg_movie_sink.h"
#include "engine/sequence_sink.h"
#include "engine/work_paths.h"
#include "imaging/paths.h"
#include "imaging/pixel_image.h"
#include "imaging/problem.h"
#include "writers/encoders/encoder_module.h"
#include "writers/webp/animated_webp_writer.h"

namespace reelmill {

namespace {

// libjpeg takes no side above this: a larger frame must be refused before
// any work, not fail as it is encoded.
constexpr int kJpegMaxSide = 65500;

constexpr OutputKindRow Sequence(OutputKind kind, std::string_view format, std::string_view name,
                                 std::string_view alias, std::string_view help, std::string_view codec = {},
                                 int maxSide = 0) {
  return OutputKindRow{
      kind, OutputFamily::Sequence, "Image Sequence", format, name, alias, name, 0, codec, maxSide, 1, SequenceMemory,
      help};
}

// The window lists the captions in this order; its first three come first.
constexpr OutputKindRow kRows[] = {
    {OutputKind::Swf,
     OutputFamily::JpegMovie,
     "Flash(SWF)",
     {},
     "swf",
     {},
     "swf",
     kTakesWindowTiming,
     "JPEG",
     kJpegMaxSide,
     1,
     JpegMovieMemory,
     "movie of JPEG frames"},
    {OutputKind::Avi,
     OutputFamily::JpegMovie,
     "Video(AVI)",
     {},
     "avi",
     {},
     "avi",
     kTakesWindowTiming,
     "JPEG",
     kJpegMaxSide,
     1,
     JpegMovieMemory,
     "Motion-JPEG video"},
    Sequence(OutputKind::Bmp, "BMP", "bmp", {}, "image sequence"),
    Sequence(OutputKind::Tga, "TGA", "tga", {}, "image sequence"),
    Sequence(OutputKind::Jpg, "JPG", "jpg", "jpeg", "image sequence", "JPEG", kJpegMaxSide),
    Sequence(OutputKind::Gif, "GIF", "gif", {}, "image sequence of still GIFs"),
    Sequence(OutputKind::Png, "PNG", "png", {}, "image sequence"),
    Sequence(OutputKind::Tiff, "TIFF", "tiff", "tif", "image sequence"),
    {OutputKind::Mp4,
     OutputFamily::Encoded,
     "Video(MP4)",
     {},
     "mp4",
     {},
     "mp4",
     kTakesCrf | kTakesPreset | kTakesCodec,
     "H.264",
     8192,
     2,
     EncodedMemory,
     "H.264, 4:2:0"},
    {OutputKind::WebM,
     OutputFamily::Encoded,
     "Video(WebM)",
     {},
     "webm",
     {},
     "webm",
     kTakesCrf | kTakesPreset | kTakesCodec,
     "VP9",
     16384,
     1,
     EncodedMemory,
     "VP9, 4:2:0, with alpha when the GIF has transparent pixels"},
    {OutputKind::Webp,
     OutputFamily::Encoded,
     "Animated WebP",
     {},
     "webp",
     {},
     "webp",
     kTakesLoop,
     "WebP",
     16383,
     1,
     EncodedMemory,
     "animated, lossless unless --quality"},
    {OutputKind::AnimatedGif,
     OutputFamily::Encoded,
     "Animated GIF",
     {},
     "animated-gif",
     {},
     "gif",
     kTakesLoop,
     "GIF",
     65535,
     1,
     AnimatedGifMemory,
     "one animated GIF made small, lossless unless --size, --fps or --quality below 100; gif is a sequence of "
     "stills"},
    {OutputKind::Avif,
     OutputFamily::Encoded,
     "Animated AVIF",
     {},
     "avif",
     {},
     "avif",
     kTakesCrf | kTakesPreset,
     "AVIF",
     16384,
     1,
     EncodedMemory,
     "AV1 image sequence, 4:2:0, with alpha when the GIF has transparent pixels; browsers loop it for ever, "
     "whatever the GIF's loop count",
     8704,
     8192 * 4352},
};

bool SameText(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

struct CodecName {
  VideoCodec codec;
  std::string_view name;
};
constexpr CodecName kCodecNames[] = {{VideoCodec::H264, "h264"}, {VideoCodec::Vp9, "vp9"}, {VideoCodec::Av1, "av1"}};

// The codecs each video container takes here, its own first: WebM holds
// only VP8, VP9 and AV1, and VP9 in MP4 plays in fewer players than either.
struct KindCodecs {
  OutputKind kind;
  VideoCodec codecs[2];
};
constexpr KindCodecs kKindCodecs[] = {{OutputKind::Mp4, {VideoCodec::H264, VideoCodec::Av1}},
                                      {OutputKind::WebM, {VideoCodec::Vp9, VideoCodec::Av1}}};

std::string_view NameOf(VideoCodec codec) {
  for (const CodecName& entry : kCodecNames)
    if (entry.codec == codec) return entry.name;
  return {};
}

}  // namespace

std::span<const OutputKindRow> OutputKinds() { return kRows; }

std::optional<VideoCodec> CodecNamed(std::string_view name) {
  for (const CodecName& entry : kCodecNames)
    if (SameText(name, entry.name)) return entry.codec;
  return std::nullopt;
}

Problem CodecRefusal(OutputKind kind, VideoCodec codec) {
  if (codec == VideoCodec::Default) return {};
  for (const KindCodecs& entry : kKindCodecs) {
    if (entry.kind != kind) continue;
    if (std::find(std::begin(entry.codecs), std::end(entry.codecs), codec) != std::end(entry.codecs)) return {};
    return Refusal(ProblemCode::Settings,
                   std::string(RowOf(kind).name) + " takes " + std::string(NameOf(entry.codecs[0])) + " or " +
                       std::string(NameOf(entry.codecs[1])) + ", not " + std::string(NameOf(codec)));
  }
  return Refusal(ProblemCode::Settings, std::string(RowOf(kind).name) + " takes no video codec");
}

const OutputKindRow& RowOf(OutputKind kind) {
  for (const OutputKindRow& row : kRows)
    if (row.kind == kind) return row;
  return kRows[0];
}

std::optional<OutputKind> KindNamed(std::string_view name) {
  for (const OutputKindRow& row : kRows)
    if (SameText(name, row.name) || (!row.alias.empty() && SameText(name, row.alias))) return row.kind;
  return std::nullopt;
}

std::optional<OutputKind> KindOfFileName(std::string_view fileName) {
  for (const OutputKindRow& row : kRows)
    if (row.family != OutputFamily::Sequence && HasExtension(fileName, row.extension)) return row.kind;
  return std::nullopt;
}

std::optional<OutputKind> KindOfCaption(std::string_view caption, std::string_view imageFormat) {
  for (const OutputKindRow& row : kRows)
    if (row.caption == caption && (row.family != OutputFamily::Sequence || row.imageFormat == imageFormat))
      return row.kind;
  return std::nullopt;
}

bool HasExtension(std::string_view text, std::string_view extension) {
  if (text.size() < extension.size() + 1 || text[text.size() - extension.size() - 1] != '.') return false;
  return SameText(text.substr(text.size() - extension.size()), extension);
}

std::string OutputFileName(const std::string& gifFileName, std::string_view extension) {
  if (HasExtension(gifFileName, "gif")) return gifFileName.substr(0, gifFileName.size() - 3) + std::string(extension);
  const auto dot = gifFileName.rfind('.');
  // A leading dot starts a hidden name, not an extension.
  const std::string stem = dot == std::string::npos || dot == 0 ? gifFileName : gifFileName.substr(0, dot);
  return stem + "." + std::string(extension);
}

std::string OutputPathOf(OutputKind kind, const std::string& folder, const std::string& gifPath) {
  const OutputKindRow& row = RowOf(kind);
  if (row.family == OutputFamily::Sequence) return SequenceFramePath(folder, gifPath, std::string(row.extension), 0);
  return folder + OutputFileName(FileNameOf(gifPath), row.extension);
}

Problem SizeRefusal(OutputKind kind, int width, int height, VideoCodec codec) {
  const OutputKindRow& row = RowOf(kind);
  // The encoders know their own limits exactly (VP9's padded pictures, say).
  if (kind == OutputKind::Webp && width >= 1 && height >= 1) return AnimatedWebpWriter::SizeRefusal(width, height);
  if ((kind == OutputKind::Mp4 || kind == OutputKind::WebM) && width >= 1 && height >= 1) {
    if (const EncoderModule* module = LoadEncoderModule())
      return module->videoSizeRefusal(VideoFormatOf(kind, codec), width, height);
  }
  const std::string size = std::to_string(width) + " x " + std::to_string(height);
  const std::uint64_t pixels =
      static_cast<std::uint64_t>(std::max(width, 0)) * static_cast<std::uint64_t>(std::max(height, 0));
  const int maxHeight = row.maxHeight > 0 ? row.maxHeight : row.maxSide;
  if ((row.maxSide > 0 && (width > row.maxSide || height > maxHeight)) || (row.maxPixels > 0 && pixels > row.maxPixels))
    return Refusal(ProblemCode::Settings,
                   std::string(row.codec) + " takes frames of at most " + std::to_string(row.maxSide) + " x " +
                       std::to_string(maxHeight) + " pixels" +
                       (row.maxPixels > 0 ? ", " + std::to_string(row.maxPixels) + " in all" : std::string()) +
                       ", and these are " + size);
  if (pixels > PixelImage::kMaxPixels)
    return Refusal(ProblemCode::Settings, "the frame size " + size + " is larger than a frame may be (" +
                                              std::to_string(PixelImage::kMaxPixels) + " pixels)");
  return {};
}

}  // namespace reelmill
