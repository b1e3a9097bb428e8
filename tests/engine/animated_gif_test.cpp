// Animated GIF output through the pipeline: lossless conversions show the
// GIF's own frames, pixel for pixel as our decoder and ImageMagick see them,
// each for its own delay, and play as often; the file is never larger than
// the GIF; lossy ones follow their size, rate and quality.

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "engine/conversion_job.h"
#include "engine/run/run_conversion.h"
#include "engine/source/frame_source.h"
#include "engine/work_queue.h"
#include "imaging/codecs/gif_block_walker.h"
#include "imaging/codecs/gif_codec.h"
#include "imaging/pixel_image.h"
#include "tests/support/conformance.h"
#include "tests/support/gif_builder.h"
#include "tests/support/test_support.h"

namespace reelmill {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::GifBuilder;
using testing::GifFrameSpec;

std::string Quoted(const std::string& path) { return "'" + path + "'"; }

// Every frame FrameSource gives, as RGBA bytes with transparent pixels all
// zero, and each frame's delay.
struct Frames {
  std::vector<Bytes> pictures;
  std::vector<int> delays;
};
Frames SourceFrames(const std::string& path) {
  Frames frames;
  FrameSource source(GifCodec::kMaxDecodedBytes);
  if (source.Open(path)) return frames;
  FrameDelay delay;
  for (const PixelImage* frame = source.Next(&delay); frame; frame = source.Next(&delay)) {
    Bytes rgba;
    for (int y = 0; y < frame->Height(); ++y)
      for (int x = 0; x < frame->Width(); ++x) {
        std::uint8_t r, g, b, a;
        if (frame->BitCount() == 8) {
          const PaletteEntry& e = frame->Palette()[frame->Row(y)[x]];
          r = e.red, g = e.green, b = e.blue, a = e.reserved;
        } else {
          const std::uint8_t* p = frame->Row(y) + 4 * x;
          r = p[2], g = p[1], b = p[0], a = p[3];
        }
        if (a < 128) r = g = b = a = 0;
        rgba.insert(rgba.end(), {r, g, b, a});
      }
    frames.pictures.push_back(std::move(rgba));
    frames.delays.push_back(delay.centiseconds);
  }
  return frames;
}

// What ImageMagick shows: the coalesced frames as RGBA, transparent pixels
// all zero, and the delays; empty without it.
Frames MagickFrames(const std::string& path) {
  Frames frames;
  const std::string size = testing::RunCapture("convert " + Quoted(path) + "[0] -format '%W %H' info: 2>/dev/null");
  int width = 0, height = 0;
  std::istringstream(size) >> width >> height;
  const std::string raw = testing::RunCapture("convert " + Quoted(path) + " -coalesce -depth 8 rgba:- 2>/dev/null");
  const std::size_t frameBytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
  if (frameBytes == 0) return frames;
  for (std::size_t at = 0; at + frameBytes <= raw.size(); at += frameBytes) {
    Bytes rgba(raw.begin() + static_cast<std::ptrdiff_t>(at),
               raw.begin() + static_cast<std::ptrdiff_t>(at + frameBytes));
    for (std::size_t p = 0; p < rgba.size(); p += 4)
      if (rgba[p + 3] < 128) rgba[p] = rgba[p + 1] = rgba[p + 2] = rgba[p + 3] = 0;
    frames.pictures.push_back(std::move(rgba));
  }
  std::istringstream delays(testing::RunCapture("identify -format '%T ' " + Quoted(path) + " 2>/dev/null"));
  for (int delay; delays >> delay;) frames.delays.push_back(delay);
  return frames;
}

ConversionOutcome Convert(const std::string& gif, const std::string& out, ConversionJob job = {}) {
  job.kind = OutputKind::AnimatedGif;
  const auto slash = out.rfind('/');
  return RunConversion(ConversionTarget{gif, out.substr(0, slash + 1), out}, job);
}

// GIFs whose frames exercise what the output must keep. Each first frame
// covers its screen (ImageMagick starts from the background colour where
// browsers and our decoder start from transparent).
std::vector<testing::ConformanceGif> Corpus() {
  std::vector<testing::ConformanceGif> corpus;
  for (testing::ConformanceGif& gif : testing::ConformanceCorpus())
    if (gif.name.ends_with(".gif") && gif.name != "text.gif" && gif.name != "specks.gif") corpus.push_back(std::move(gif));
  // A sprite over a transparent ground, each disposal in turn, looping three times.
  GifBuilder sprite(24, 16);
  sprite.Looping(3);
  for (int f = 0; f < 6; ++f) {
    GifFrameSpec spec;
    if (f == 0) {
      spec.width = 24, spec.height = 16, spec.transparentIndex = 0;
      for (int p = 0; p < 24 * 16; ++p) spec.indices.push_back(p / 24 > 10 ? 4 : 0);
    } else {
      spec.left = 3 * f, spec.top = f, spec.width = 6, spec.height = 5;
      spec.transparentIndex = 1;
      for (int p = 0; p < 30; ++p) spec.indices.push_back(static_cast<std::uint8_t>(p % 6 == 0 ? 1 : 2 + (p + f) % 5));
    }
    spec.disposal = f % 4;
    spec.delay = f == 2 ? 0 : 5 + f;
    sprite.Frame(spec);
  }
  corpus.push_back({"sprite.gif", sprite.Bytes()});
  // Frames of their own 256 colours each: local tables that no one palette holds.
  std::vector<testing::GifColour> ramp;
  for (int i = 0; i < 256; ++i) ramp.push_back({static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i), 40});
  GifBuilder locals(16, 16, ramp);
  locals.Looping(0);
  for (int f = 0; f < 3; ++f) {
    GifFrameSpec spec;
    spec.width = spec.height = 16;
    spec.delay = 1;
    if (f == 1)
      for (int i = 0; i < 256; ++i)
        spec.localTable.push_back({40, static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i)});
    for (int p = 0; p < 256; ++p) spec.indices.push_back(static_cast<std::uint8_t>((p * 7 + f) % 256));
    locals.Frame(spec);
  }
  corpus.push_back({"locals.gif", locals.Bytes()});
  return corpus;
}

TEST(AnimatedGifOutput, LosslessShowsTheGifsOwnFramesForTheirOwnDelays) {
  const bool magick = testing::HaveTool("convert") && testing::HaveTool("identify");
  testing::TempDir dir;
  for (const testing::ConformanceGif& gif : Corpus()) {
    const std::string in = dir / gif.name, out = dir / ("out-" + gif.name);
    testing::WriteAll(in, gif.bytes);
    const ConversionOutcome outcome = Convert(in, out);
    ASSERT_TRUE(outcome.ok) << gif.name << ": " << outcome.Error();
    const Frames given = SourceFrames(in), written = SourceFrames(out);
    ASSERT_FALSE(given.pictures.empty()) << gif.name;
    EXPECT_EQ(outcome.frames, static_cast<long long>(given.pictures.size())) << gif.name;
    EXPECT_EQ(written.delays, given.delays) << gif.name;
    EXPECT_TRUE(written.pictures == given.pictures) << gif.name;
    const Bytes bytes = testing::ReadAll(out);
    EXPECT_LE(bytes.size(), gif.bytes.size()) << gif.name;
    // The damaged GIF converts the frames before its damage; the others play as often.
    if (!outcome.damage) {
      EXPECT_EQ(GifPlayCount(bytes), GifPlayCount(gif.bytes)) << gif.name;
    }
    if (!magick || outcome.damage) continue;
    const Frames theirs = MagickFrames(in), ours = MagickFrames(out);
    ASSERT_EQ(ours.pictures.size(), theirs.pictures.size()) << gif.name;
    EXPECT_EQ(ours.delays, theirs.delays) << gif.name;
    for (std::size_t f = 0; f < ours.pictures.size(); ++f)
      EXPECT_TRUE(ours.pictures[f] == theirs.pictures[f]) << gif.name << " frame " << f;
  }
}

TEST(AnimatedGifOutput, IsNeverLargerThanTheGifWhichStandsForItselfWhenItIsNoLarger) {
  testing::TempDir dir;
  const std::string in = dir / "in.gif", once = dir / "once.gif", twice = dir / "twice.gif";
  testing::WriteAll(in, testing::BlockGifWithDelays(48, 32, {4, 4, 4}));
  ASSERT_TRUE(Convert(in, once).ok);
  const Bytes first = testing::ReadAll(once);
  EXPECT_LT(first.size(), testing::ReadAll(in).size());
  // Our own file again: coded no smaller, so the file itself, byte for byte.
  const ConversionOutcome again = Convert(once, twice);
  ASSERT_TRUE(again.ok) << again.Error();
  EXPECT_EQ(testing::ReadAll(twice), first);
  EXPECT_EQ(again.frames, 3);
  // A damaged GIF is no stand-in for its frames before the damage.
  Bytes cut = first;
  cut.resize(cut.size() - 12);
  testing::WriteAll(dir / "cut.gif", cut);
  const ConversionOutcome damaged = Convert(dir / "cut.gif", dir / "out-cut.gif");
  ASSERT_TRUE(damaged.ok) << damaged.Error();
  EXPECT_TRUE(damaged.damage);
  EXPECT_NE(testing::ReadAll(dir / "out-cut.gif"), cut);
  EXPECT_EQ(SourceFrames(dir / "out-cut.gif").pictures.size(), static_cast<std::size_t>(damaged.images));
}

TEST(AnimatedGifOutput, LossyFollowsTheSizeRateAndQualityAsked) {
  if (!testing::HaveTool("identify")) GTEST_SKIP() << "ImageMagick is not installed";
  testing::TempDir dir;
  // Frames of a gradient of many colours (local tables of 256 each) moving
  // a little, shown for 5, 5, 5 and 25 hundredths.
  GifBuilder builder(64, 48);
  builder.Looping(2);
  for (int f = 0; f < 4; ++f) {
    GifFrameSpec spec;
    spec.width = 64, spec.height = 48, spec.delay = f == 3 ? 25 : 5;
    for (int i = 0; i < 256; ++i)
      spec.localTable.push_back({static_cast<std::uint8_t>(i), static_cast<std::uint8_t>((i * 3 + f * 40) % 256),
                                 static_cast<std::uint8_t>(255 - i)});
    for (int p = 0; p < 64 * 48; ++p) spec.indices.push_back(static_cast<std::uint8_t>((p % 64) * 4 + (p / 64) % 4));
    builder.Frame(spec);
  }
  const std::string in = dir / "grad.gif";
  testing::WriteAll(in, builder.Bytes());
  const auto identify = [](const std::string& path, const std::string& format) {
    std::string text = testing::RunCapture("identify -format '" + format + "' " + Quoted(path) + " 2>/dev/null");
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
  };
  ASSERT_TRUE(Convert(in, dir / "lossless.gif").ok);
  const std::size_t lossless = testing::ReadAll(dir / "lossless.gif").size();

  struct Case {
    const char* name;
    int width, height, fps, quality;
    std::string sizes, delays;  // as identify gives them, frame by frame
  };
  const std::vector<Case> cases = {
      {"half", 32, 24, 0, -1, "32x24 32x24 32x24 32x24", "5 5 5 25"},
      // 10 frames a second: the first two frames fall on one step, and the
      // last shows for three.
      {"rate", 0, 0, 10, -1, "64x48 64x48 64x48", "10 10 20"},
      {"quality", 0, 0, 0, 40, "64x48 64x48 64x48 64x48", "5 5 5 25"},
  };
  for (const Case& c : cases) {
    ConversionJob job;
    job.width = c.width, job.height = c.height, job.fps = c.fps, job.quality = c.quality;
    const std::string out = dir / (std::string(c.name) + ".gif");
    const ConversionOutcome outcome = Convert(in, out, job);
    ASSERT_TRUE(outcome.ok) << c.name << ": " << outcome.Error();
    EXPECT_EQ(identify(out, "%wx%h "), c.sizes) << c.name;
    EXPECT_EQ(identify(out, "%T "), c.delays) << c.name;
    EXPECT_EQ(GifPlayCount(testing::ReadAll(out)), 3) << c.name;
    EXPECT_LT(testing::ReadAll(out).size(), lossless) << c.name;
  }
  // Browsers show frames of under 20 ms for 100 ms: no more than 50 a second.
  ConversionJob fast;
  fast.fps = 60;
  const ConversionOutcome refused = Convert(in, dir / "fast.gif", fast);
  EXPECT_EQ(refused.problem.code, ProblemCode::Settings);
  EXPECT_NE(refused.Error().find("at most 50 frames per second"), std::string::npos) << refused.Error();
  EXPECT_FALSE(std::filesystem::exists(dir / "fast.gif"));
}

// A cut that starts where the screen shows more colours than a GIF frame
// holds cannot stay lossless: it says so, and the report calls it lossy.
TEST(AnimatedGifOutput, SaysWhenAFrameHoldsMoreColoursThanAGifFrameCan) {
  testing::TempDir dir;
  GifBuilder builder(32, 16);
  for (int f = 0; f < 2; ++f) {
    GifFrameSpec spec;
    spec.width = f == 0 ? 32 : 16, spec.height = 16;
    for (int i = 0; i < 256; ++i)
      spec.localTable.push_back({static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(f * 128), 7});
    for (int p = 0; p < spec.width * 16; ++p) spec.indices.push_back(static_cast<std::uint8_t>(p % 256));
    builder.Frame(spec);
  }
  const std::string in = dir / "colours.gif";
  testing::WriteAll(in, builder.Bytes());
  const ConversionOutcome whole = Convert(in, dir / "whole.gif");
  ASSERT_TRUE(whole.ok) << whole.Error();
  EXPECT_FALSE(whole.lossy);
  EXPECT_TRUE(whole.warnings.empty());
  ConversionJob cut;
  cut.cut.firstFrame = 1;
  const ConversionOutcome part = Convert(in, dir / "part.gif", cut);
  ASSERT_TRUE(part.ok) << part.Error();
  EXPECT_TRUE(part.lossy);
  ASSERT_EQ(part.warnings.size(), 1u);
  EXPECT_NE(part.warnings[0].find("not lossless"), std::string::npos) << part.warnings[0];
}

// The frames are coded on the writer's own threads or the program's pool,
// to the same bytes.
TEST(AnimatedGifOutput, TheSameGifGivesTheSameBytesOnAnyNumberOfThreads) {
  testing::TempDir dir;
  WorkQueue pool(3);
  for (const testing::ConformanceGif& gif : Corpus()) {
    const std::string in = dir / gif.name;
    testing::WriteAll(in, gif.bytes);
    ConversionJob one, three;
    three.threads = 3;
    three.queue = &pool;
    for (ConversionJob* job : {&one, &three}) job->quality = 60;
    ASSERT_TRUE(Convert(in, dir / "one.gif", one).ok) << gif.name;
    ASSERT_TRUE(Convert(in, dir / "three.gif", three).ok) << gif.name;
    EXPECT_EQ(testing::ReadAll(dir / "one.gif"), testing::ReadAll(dir / "three.gif")) << gif.name;
    std::filesystem::remove(dir / "one.gif");
    std::filesystem::remove(dir / "three.gif");
  }
}

}  // namespace
}  // namespace reelmill
