#include "engine/conversion_job.h"
#include "engine/run/run_conversion.h"

#include <avif/avif.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <sstream>
#include <tuple>

#include "imaging/codecs/gif_codec.h"
#include "imaging/codecs/gif_decoder.h"
#include "tests/support/gif_builder.h"
#include "tests/support/test_support.h"

namespace reelmill {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using testing::BlockGifWithDelays;
using testing::GifBuilder;

std::string Shell(const std::string& command) { return testing::RunCapture(command + " 2>/dev/null"); }

// What ffprobe reads of a video: "codec,width,height,pix_fmt,range,space,transfer,primaries,frames|stream
// duration|duration". The stream's duration is what players end at: in an MP4, the last sample's own.
std::string Probe(const std::string& path) {
  std::string stream = Shell(
      "ffprobe -v error -count_frames -select_streams v:0 -show_entries "
      "stream=codec_name,width,height,pix_fmt,color_range,color_space,color_transfer,"
      "color_primaries,nb_read_frames -of csv=p=0 '" +
      path + "'");
  std::string played =
      Shell("ffprobe -v error -select_streams v:0 -show_entries stream=duration -of csv=p=0 '" + path + "'");
  std::string duration = Shell("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + path + "'");
  for (std::string* text : {&stream, &played, &duration})
    while (!text->empty() && text->back() == '\n') text->pop_back();
  return stream + "|" + played + "|" + duration;
}

// Each frame's start in seconds, as ffprobe reads the packets: "0.000000,0.040000".
std::string FrameTimes(const std::string& path) {
  std::string times = Shell("ffprobe -v error -select_streams v:0 -show_entries packet=pts_time -of csv=p=0 '" + path +
                            "' | sort -n | paste -sd,");
  while (!times.empty() && times.back() == '\n') times.pop_back();
  return times;
}

// The mean PSNR of the video's frames (decoded by ffmpeg) against the GIF's
// own frames composited over white, in dB.
double Psnr(const std::string& video, const Bytes& gif, int width, int height) {
  // Each frame once, as the video holds it (no frames doubled to a rate).
  const std::string raw =
      Shell("ffmpeg -v error -i '" + video + "' -fps_mode passthrough -f rawvideo -pix_fmt rgb24 -");
  std::vector<std::vector<std::uint8_t>> frames;
  GifDecoder(GifCodec::kMaxDecodedBytes).DecodeEach(gif, [&](const PixelImage& frame, int) {
    std::vector<std::uint8_t> rgb;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        const std::uint8_t* p = frame.Row(y) + x * 4;
        const int a = p[3];
        for (int c : {2, 1, 0}) rgb.push_back(static_cast<std::uint8_t>((p[c] * a + 255 * (255 - a) + 127) / 255));
      }
    frames.push_back(std::move(rgb));
    return true;
  });
  const std::size_t frameBytes = static_cast<std::size_t>(width) * height * 3;
  if (frames.empty() || raw.size() < frameBytes) return 0;
  double squared = 0;
  std::size_t count = 0;
  for (std::size_t f = 0; f * frameBytes < raw.size() && f < frames.size(); ++f)
    for (std::size_t i = 0; i < frameBytes; ++i, ++count) {
      const double d = static_cast<unsigned char>(raw[f * frameBytes + i]) - frames[f][i];
      squared += d * d;
    }
  return count ? 10 * std::log10(255.0 * 255.0 / (squared / static_cast<double>(count))) : 0;
}

// The PSNR of the first frame's blue-difference plane against the GIF's over
// white, each sample the BT.601 mean of its two by two pixels (fewer at an
// odd edge): the planes as decoded, with no conversion of ffmpeg's between.
double ChromaPsnr(const std::string& video, const Bytes& gif, int width, int height) {
  const std::string yuv = Shell("ffmpeg -v error -i '" + video + "' -frames:v 1 -f rawvideo -pix_fmt yuv420p -");
  const int cw = (width + 1) / 2, ch = (height + 1) / 2;
  const std::size_t luma = static_cast<std::size_t>(width) * height;
  bool first = true;
  double squared = 0;
  GifDecoder(GifCodec::kMaxDecodedBytes).DecodeEach(gif, [&](const PixelImage& frame, int) {
    if (!first || yuv.size() < luma + static_cast<std::size_t>(cw) * ch) return false;
    first = false;
    for (int cy = 0; cy < ch; ++cy)
      for (int cx = 0; cx < cw; ++cx) {
        double sum = 0;
        int n = 0;
        for (int y = 2 * cy; y < std::min(2 * cy + 2, height); ++y)
          for (int x = 2 * cx; x < std::min(2 * cx + 2, width); ++x, ++n) {
            const std::uint8_t* p = frame.Row(y) + x * 4;
            double rgb[3];
            for (int c = 0; c < 3; ++c) rgb[c] = (p[2 - c] * p[3] + 255.0 * (255 - p[3])) / 255;
            sum += 128 + (-37.797 * rgb[0] - 74.203 * rgb[1] + 112.0 * rgb[2]) / 255;
          }
        const double d = static_cast<unsigned char>(yuv[luma + static_cast<std::size_t>(cy) * cw + cx]) - sum / n;
        squared += d * d;
      }
    return false;
  });
  if (first) return 0;
  return squared == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * cw * ch / squared);
}

ConversionOutcome Export(const std::string& gif, const std::string& out, OutputKind kind, int fps = 0,
                         VideoCodec codec = VideoCodec::Default) {
  ConversionJob job;
  job.kind = kind;
  job.fps = fps;
  job.codec = codec;
  const auto slash = out.rfind('/');
  return RunConversion(ConversionTarget{gif, out.substr(0, slash + 1), out}, job);
}

bool HaveTools() { return testing::HaveTool("ffprobe") && testing::HaveTool("ffmpeg") && testing::HaveTool("webpmux"); }

TEST(ExportEncoded, VideosHoldEachFrameForItsTimeWithTheirColoursSaid) {
  if (!HaveTools()) GTEST_SKIP() << "ffprobe, ffmpeg or webpmux not installed";
  testing::TempDir dir;
  struct Case {
    std::string name;
    Bytes gif;
    OutputKind kind;
    int fps;
    std::string probed;  // as Probe gives it
    VideoCodec codec = VideoCodec::Default;
    std::string times = {};  // each frame's start, as ffprobe reads them; empty: not checked
  };
  const Bytes odd = BlockGifWithDelays(201, 101, {7, 7, 7});
  const Bytes delays = BlockGifWithDelays(48, 32, {0, 1, 2, 30});  // 100 + 100 + 20 + 300 ms
  const Bytes still = BlockGifWithDelays(40, 30, {2});
  const Bytes clear = BlockGifWithDelays(32, 32, {10, 10}, 0);  // the first frame's top left block transparent
  const Bytes wide = BlockGifWithDelays(130, 66, {4, 0, 25});   // 40 + 100 + 250 ms
  const Bytes tiny = BlockGifWithDelays(16, 16, {5, 5});
  constexpr VideoCodec av1 = VideoCodec::Av1;
  const std::vector<Case> cases = {
      {"odd.mp4", odd, OutputKind::Mp4, 0, "h264,202,102,yuv420p,tv,smpte170m,iec61966-2-1,bt709,3|0.210000|0.210000"},
      {"odd.webm", odd, OutputKind::WebM, 0, "vp9,201,101,yuv420p,tv,smpte170m,iec61966-2-1,bt709,3|N/A|0.210000"},
      {"delays.mp4", delays, OutputKind::Mp4, 0,
       "h264,48,32,yuv420p,tv,smpte170m,iec61966-2-1,bt709,4|0.520000|0.520000"},
      {"delays.webm", delays, OutputKind::WebM, 0, "vp9,48,32,yuv420p,tv,smpte170m,iec61966-2-1,bt709,4|N/A|0.520000"},
      {"still.mp4", still, OutputKind::Mp4, 0,
       "h264,40,30,yuv420p,tv,smpte170m,iec61966-2-1,bt709,1|0.100000|0.100000"},
      {"rate.mp4", delays, OutputKind::Mp4, 25,
       "h264,48,32,yuv420p,tv,smpte170m,iec61966-2-1,bt709,13|0.520000|0.520000"},
      // Frames of 1/7 s, the last one cut to end with the GIF.
      {"rate.webm", delays, OutputKind::WebM, 7, "vp9,48,32,yuv420p,tv,smpte170m,iec61966-2-1,bt709,4|N/A|0.520000"},
      {"clear.webm", clear, OutputKind::WebM, 0, "vp9,32,32,yuv420p,tv,smpte170m,iec61966-2-1,bt709,2|N/A|0.200000"},
      // One transparent row of odd width: the encoder cannot keep its alpha.
      {"strip.webm", BlockGifWithDelays(33, 1, {10}, 0), OutputKind::WebM, 0,
       "vp9,33,1,yuv420p,tv,smpte170m,iec61966-2-1,bt709,1|N/A|0.100000"},
      // AV1: SVT-AV1 from 64 pixels on even sides, libaom for odd sizes and
      // small ones; the same tags and times as the others, odd sides kept.
      {"wide.av1.mp4", wide, OutputKind::Mp4, 0,
       "av1,130,66,yuv420p,tv,smpte170m,iec61966-2-1,bt709,3|0.390000|0.390000", av1, "0.000000,0.040000,0.140000"},
      {"wide.av1.webm", wide, OutputKind::WebM, 0, "av1,130,66,yuv420p,tv,smpte170m,iec61966-2-1,bt709,3|N/A|0.390000",
       av1, "0.000000,0.040000,0.140000"},
      {"odd.av1.mp4", odd, OutputKind::Mp4, 0,
       "av1,201,101,yuv420p,tv,smpte170m,iec61966-2-1,bt709,3|0.210000|0.210000", av1, "0.000000,0.070000,0.140000"},
      {"odd.av1.webm", odd, OutputKind::WebM, 0, "av1,201,101,yuv420p,tv,smpte170m,iec61966-2-1,bt709,3|N/A|0.210000",
       av1},
      {"delays.av1.webm", delays, OutputKind::WebM, 0,
       "av1,48,32,yuv420p,tv,smpte170m,iec61966-2-1,bt709,4|N/A|0.520000", av1, "0.000000,0.100000,0.200000,0.220000"},
      {"tiny.av1.mp4", tiny, OutputKind::Mp4, 0,
       "av1,16,16,yuv420p,tv,smpte170m,iec61966-2-1,bt709,2|0.100000|0.100000", av1, "0.000000,0.050000"},
      // No alpha plane in AV1: the transparent GIF shows white.
      {"clear.av1.webm", clear, OutputKind::WebM, 0, "av1,32,32,yuv420p,tv,smpte170m,iec61966-2-1,bt709,2|N/A|0.200000",
       av1},
  };
  for (const Case& c : cases) {
    const std::string gif = dir / (c.name + ".gif"), out = dir / c.name;
    testing::WriteAll(gif, c.gif);
    const ConversionOutcome outcome = Export(gif, out, c.kind, c.fps, c.codec);
    ASSERT_TRUE(outcome.ok) << c.name << ": " << outcome.Error();
    EXPECT_EQ(Probe(out), c.probed) << c.name;
    if (!c.times.empty()) {
      EXPECT_EQ(FrameTimes(out), c.times) << c.name;
    }
  }
  // A transparent GIF keeps its alpha in WebM (the stream says so) and shows
  // white in MP4; both stay close to the GIF's own frames.
  EXPECT_NE(Shell("ffprobe -v error -show_entries stream_tags=alpha_mode -of csv=p=0 '" + dir / "clear.webm" + "'"),
            "");
  ASSERT_TRUE(Export(dir / "clear.webm.gif", dir / "clear.mp4", OutputKind::Mp4).ok);
  for (const auto& [name, gif, width, height] :
       {std::tuple{"delays.mp4", &delays, 48, 32}, std::tuple{"delays.webm", &delays, 48, 32},
        std::tuple{"clear.mp4", &clear, 32, 32}, std::tuple{"clear.av1.webm", &clear, 32, 32},
        std::tuple{"wide.av1.mp4", &wide, 130, 66}, std::tuple{"tiny.av1.mp4", &tiny, 16, 16}})
    EXPECT_GT(Psnr(dir / name, *gif, width, height), 30.0) << name;
  // Odd sides keep their chroma in place (ffmpeg's own conversion to RGB
  // slides it, so the planes are read as they are).
  for (const auto& [name, gif, width, height] :
       {std::tuple{"odd.webm", &odd, 201, 101}, std::tuple{"odd.av1.webm", &odd, 201, 101},
        std::tuple{"odd.av1.mp4", &odd, 201, 101}, std::tuple{"delays.webm", &delays, 48, 32}})
    EXPECT_GT(ChromaPsnr(dir / name, *gif, width, height), 40.0) << name;
}

TEST(ExportEncoded, AnimatedWebpIsLosslessWithTheGifsLoopAndTimes) {
  if (!HaveTools()) GTEST_SKIP() << "ffprobe, ffmpeg or webpmux not installed";
  testing::TempDir dir;
  GifBuilder builder(33, 17);
  builder.Looping(3).SolidFrame(2, 4).SolidFrame(3, 0).SolidFrame(4, 25);
  testing::WriteAll(dir / "loop.gif", builder.Bytes());
  ASSERT_TRUE(Export(dir / "loop.gif", dir / "loop.webp", OutputKind::Webp).ok);
  const std::string info = Shell("webpmux -info '" + dir / "loop.webp" + "'");
  EXPECT_NE(info.find("Canvas size: 33 x 17"), std::string::npos) << info;
  EXPECT_NE(info.find("Loop Count : 4"), std::string::npos) << info;  // played once, then looped 3 times
  EXPECT_NE(info.find("Number of frames: 3"), std::string::npos) << info;
  for (const char* line : {"40       none", "100       none", "250       none"})
    EXPECT_NE(info.find(line), std::string::npos) << line << "\n" << info;
  EXPECT_NE(info.find("lossless"), std::string::npos) << info;
}

// An AVIF as libavif's reader (the one browsers use) decodes it: what it
// says of itself, "WxH alpha|opaque full|limited primaries/transfer/matrix
// still|sequence d0,d1,...", and each frame as 8-bit RGBA.
struct ReadAvif {
  std::string said;
  std::vector<std::vector<std::uint8_t>> frames;
};

ReadAvif DecodeAvif(const std::string& path) {
  ReadAvif read;
  const std::unique_ptr<avifDecoder, decltype(&avifDecoderDestroy)> decoder(avifDecoderCreate(), avifDecoderDestroy);
  if (avifDecoderSetIOFile(decoder.get(), path.c_str()) != AVIF_RESULT_OK ||
      avifDecoderParse(decoder.get()) != AVIF_RESULT_OK)
    return read;
  const avifImage& image = *decoder->image;
  std::ostringstream said;
  said << image.width << "x" << image.height << (decoder->alphaPresent ? " alpha " : " opaque ")
       << (image.yuvRange == AVIF_RANGE_FULL ? "full " : "limited ") << image.colorPrimaries << "/"
       << image.transferCharacteristics << "/" << image.matrixCoefficients
       << (decoder->timescale == 1000 && decoder->imageCount > 1 ? " sequence" : " still");
  for (int i = 0; avifDecoderNextImage(decoder.get()) == AVIF_RESULT_OK; ++i) {
    if (decoder->imageCount > 1) said << (i == 0 ? " " : ",") << decoder->imageTiming.durationInTimescales;
    avifRGBImage rgb;
    avifRGBImageSetDefaults(&rgb, decoder->image);
    rgb.format = AVIF_RGB_FORMAT_RGBA;
    // Chroma as stored, so the pictures are judged and not a reader's
    // smoothing across these saturated block edges.
    rgb.chromaUpsampling = AVIF_CHROMA_UPSAMPLING_NEAREST;
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(rgb.width) * rgb.height * 4);
    rgb.pixels = pixels.data();
    rgb.rowBytes = rgb.width * 4;
    if (avifImageYUVToRGB(decoder->image, &rgb) != AVIF_RESULT_OK) break;
    read.frames.push_back(std::move(pixels));
  }
  if (static_cast<int>(read.frames.size()) != decoder->imageCount) said << " (" << read.frames.size() << " decoded)";
  read.said = said.str();
  return read;
}

// How close the AVIF's frames are to the GIF's: the PSNR of the colours of
// the pixels the GIF shows, and whether the alpha is the GIF's exactly (a
// pixel is shown or not; an opaque file counts as alpha 255).
std::pair<double, bool> Closeness(const ReadAvif& avif, const Bytes& gif) {
  double squared = 0;
  std::size_t count = 0, f = 0;
  bool sameAlpha = !avif.frames.empty();
  GifDecoder(GifCodec::kMaxDecodedBytes).DecodeEach(gif, [&](const PixelImage& frame, int) {
    if (f >= avif.frames.size()) return false;
    const std::uint8_t* out = avif.frames[f++].data();
    for (int y = 0; y < frame.Height(); ++y)
      for (int x = 0; x < frame.Width(); ++x, out += 4) {
        const std::uint8_t* p = frame.Row(y) + x * 4;
        sameAlpha = sameAlpha && out[3] == p[3];
        if (p[3] == 0) continue;
        for (int c = 0; c < 3; ++c, ++count) squared += std::pow(out[c] - p[2 - c], 2);
      }
    return true;
  });
  sameAlpha = sameAlpha && f == avif.frames.size();
  const double psnr = count == 0 ? 0 : squared == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * count / squared);
  return {psnr, sameAlpha};
}

TEST(ExportEncoded, AnimatedAvifHoldsEachFrameForItsTimeAtAnySizeWithItsAlpha) {
  testing::TempDir dir;
  const Bytes delays = BlockGifWithDelays(48, 32, {0, 1, 2, 30});  // 100 + 100 + 20 + 300 ms
  const Bytes clear = BlockGifWithDelays(32, 32, {10, 10}, 0);     // the first frame's top left block transparent
  // Every file tagged as the videos are: BT.709 primaries, sRGB transfer,
  // BT.601 matrix, here in full range.
  const std::string colour = " full 1/13/6 ";
  struct Case {
    std::string name;
    Bytes gif;
    int fps;
    std::string said;
    bool framesAreTheGifs;  // one output frame per GIF frame, to compare
  };
  const std::vector<Case> cases = {
      {"odd", BlockGifWithDelays(201, 101, {7, 7, 7}), 0, "201x101 opaque" + colour + "sequence 70,70,70", true},
      {"delays", delays, 0, "48x32 opaque" + colour + "sequence 100,100,20,300", true},
      {"still", BlockGifWithDelays(40, 30, {2}), 0, "40x30 opaque" + colour + "still", false},
      {"clear", clear, 0, "32x32 alpha" + colour + "sequence 100,100", true},
      // Sizes AV1's other encoders refuse: one pixel, one row.
      {"dot", BlockGifWithDelays(1, 1, {5, 5}), 0, "1x1 opaque" + colour + "sequence 50,50", true},
      {"strip", BlockGifWithDelays(33, 1, {10, 10}, 0), 0, "33x1 alpha" + colour + "sequence 100,100", true},
      // Frames at k / 7 s in whole milliseconds, the last one cut to end with the GIF.
      {"rate", delays, 7, "48x32 opaque" + colour + "sequence 142,143,143,92", false},
  };
  for (const Case& c : cases) {
    const std::string in = dir / (c.name + ".gif"), out = dir / (c.name + ".avif");
    testing::WriteAll(in, c.gif);
    const ConversionOutcome outcome = Export(in, out, OutputKind::Avif, c.fps);
    ASSERT_TRUE(outcome.ok) << c.name << ": " << outcome.Error();
    const ReadAvif read = DecodeAvif(out);
    EXPECT_EQ(read.said, c.said) << c.name;
    if (!c.framesAreTheGifs) continue;
    const auto [psnr, sameAlpha] = Closeness(read, c.gif);
    EXPECT_GT(psnr, 40.0) << c.name;
    EXPECT_TRUE(sameAlpha) << c.name;
  }
}

TEST(ExportEncoded, DamageKeepsTheFramesBeforeItAndHostileInputsLeaveNothing) {
  testing::TempDir dir;
  Bytes cut = BlockGifWithDelays(32, 16, {10, 10, 10, 10});
  cut.resize(cut.size() - 30);
  testing::WriteAll(dir / "cut.gif", cut);
  testing::WriteAll(dir / "text.gif", {'h', 'e', 'l', 'l', 'o'});
  Bytes wide = GifBuilder(1, 1).SolidFrame(1).SolidFrame(2).Bytes();
  wide[6] = 0x20, wide[7] = 0x4E;  // a screen 20000 pixels wide
  testing::WriteAll(dir / "wide.gif", wide);
  for (OutputKind kind : {OutputKind::Mp4, OutputKind::WebM, OutputKind::Webp, OutputKind::Avif}) {
    const std::string ext(RowOf(kind).extension);
    const ConversionOutcome damaged = Export(dir / "cut.gif", dir / ("cut." + ext), kind);
    ASSERT_TRUE(damaged.ok) << ext << ": " << damaged.Error();
    EXPECT_EQ(damaged.images, 3) << ext;
    EXPECT_EQ(damaged.damage.code, ProblemCode::Truncated) << ext;
    const ConversionOutcome text = Export(dir / "text.gif", dir / ("text." + ext), kind);
    EXPECT_EQ(text.problem.code, ProblemCode::NotGif) << ext << ": " << text.Error();
    const ConversionOutcome tooWide = Export(dir / "wide.gif", dir / ("wide." + ext), kind);
    EXPECT_EQ(tooWide.problem.code, ProblemCode::Settings) << ext;
    EXPECT_NE(tooWide.Error().find("20000 x 1"), std::string::npos) << tooWide.Error();
    const ConversionOutcome itself = Export(dir / "cut.gif", dir / "cut.gif", kind);
    EXPECT_EQ(itself.problem.code, ProblemCode::OutputIsInput) << ext;
  }
  // Nothing but the inputs and the four damaged files' outputs.
  std::size_t entries = 0;
  for (const auto& entry : fs::directory_iterator(dir.Path())) {
    ++entries;
    EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << entry.path();
  }
  EXPECT_EQ(entries, 3u + 4u);
}

}  // namespace
}  // namespace reelmill
