// Animations that are not GIFs, as the frame source reads them: every input
// the common tools make from one GIF gives that GIF's frames (exactly where
// the file is lossless, closely where it is a clip), each for its own time,
// as often as the file says, with its transparency where the file keeps it;
// and every such file cut short or damaged ends with a reason, never a crash.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "engine/source/frame_source.h"
#include "imaging/codecs/gif_codec.h"
#include "imaging/pixel_image.h"
#include "tests/support/animation_inputs.h"

namespace reelmill {
namespace {

using testing::AnimationInput;
using testing::AnimationInputs;

struct Decoded {
  std::vector<std::vector<std::uint8_t>> frames;  // BGRA, top row first
  std::vector<int> ms;
  int playCount = -1;
  int announced = 0;
  Problem ending;
};

Decoded DecodeAll(const std::vector<std::uint8_t>& bytes) {
  Decoded decoded;
  FrameSource source(GifCodec::kMaxDecodedBytes);
  source.OpenBytes(bytes);
  decoded.playCount = source.Timeline().PlayCount();
  decoded.announced = source.Timeline().Announced();
  FrameDelay delay;
  while (const PixelImage* frame = source.Next(&delay)) {
    std::vector<std::uint8_t> pixels;
    for (int y = 0; y < frame->Height(); ++y)
      for (int x = 0; x < frame->Width(); ++x) {
        if (frame->BitCount() == 8) {
          const PaletteEntry& e = frame->Palette()[frame->Row(y)[x]];
          pixels.insert(pixels.end(), {e.blue, e.green, e.red, e.reserved});
        } else {
          pixels.insert(pixels.end(), frame->Row(y) + x * 4, frame->Row(y) + x * 4 + 4);
        }
      }
    decoded.frames.push_back(std::move(pixels));
    decoded.ms.push_back(delay.playedMs);
  }
  decoded.ending = source.Ending();
  return decoded;
}

// The mean distance of the colours where the GIF shows any, and whether the
// transparent pixels are transparent (or, without alpha, the frame opaque).
struct Closeness {
  double meanColour = 0;
  bool alphaMatches = true;
};
Closeness Compare(const std::vector<std::uint8_t>& want, const std::vector<std::uint8_t>& got, bool keepsAlpha) {
  Closeness c;
  long long sum = 0, counted = 0;
  for (std::size_t i = 0; i + 3 < want.size() && i + 3 < got.size(); i += 4) {
    const bool shown = want[i + 3] != 0;
    if (keepsAlpha ? (got[i + 3] != 0) != shown : got[i + 3] != 255) c.alphaMatches = false;
    if (!shown) continue;
    for (int k = 0; k < 3; ++k) sum += std::abs(int(want[i + k]) - int(got[i + k]));
    counted += 3;
  }
  c.meanColour = counted ? double(sum) / double(counted) : 0;
  return c;
}

// A clip's frames as ffmpeg decodes them, BGRA, one vector each.
std::vector<std::vector<std::uint8_t>> FfmpegFrames(const AnimationInput& input) {
  testing::TempDir dir;
  testing::WriteAll(dir / input.name, input.bytes);
  const std::string raw = testing::RunCapture("ffmpeg -v error -i " + dir / input.name +
                                              " -vsync passthrough -f rawvideo -pix_fmt bgra -");
  const std::size_t size = testing::kAnimationSourceWidth * testing::kAnimationSourceHeight * 4;
  std::vector<std::vector<std::uint8_t>> frames;
  for (std::size_t at = 0; at + size <= raw.size(); at += size) frames.emplace_back(raw.begin() + long(at), raw.begin() + long(at + size));
  return frames;
}

TEST(AnimationInputTest, everyInputGivesTheGifsFramesTimesAndPlays) {
  if (AnimationInputs().empty()) GTEST_SKIP() << "ffmpeg, gif2webp and avifenc are test dependencies";
  const Decoded gif = DecodeAll(testing::AnimationSourceGif());
  ASSERT_EQ(gif.ms, testing::kAnimationSourceMs);
  for (const AnimationInput& input : AnimationInputs()) {
    SCOPED_TRACE(input.name);
    ASSERT_FALSE(input.bytes.empty()) << "the tool that makes it failed";
    const Decoded got = DecodeAll(input.bytes);
    EXPECT_FALSE(got.ending) << ProblemText(got.ending);
    ASSERT_EQ(got.frames.size(), gif.frames.size());
    std::vector<int> ms = gif.ms;
    ms.back() = input.lastMs;
    EXPECT_EQ(got.ms, ms);
    EXPECT_EQ(got.playCount, input.playCount);
    // A lossless file gives the GIF's own pixels; a clip what ffmpeg
    // decodes of it, within the rounding of another colour conversion.
    const auto want = input.lossless ? gif.frames : FfmpegFrames(input);
    ASSERT_EQ(want.size(), gif.frames.size());
    for (std::size_t f = 0; f < gif.frames.size(); ++f) {
      ASSERT_EQ(got.frames[f].size(), want[f].size()) << "frame " << f;
      const Closeness c = Compare(want[f], got.frames[f], input.keepsAlpha);
      EXPECT_TRUE(c.alphaMatches) << "frame " << f;
      EXPECT_LE(c.meanColour, input.lossless ? 0.0 : 3.0) << "frame " << f;
    }
  }
}

TEST(AnimationInputTest, aCutOrDamagedInputEndsWithAReason) {
  if (AnimationInputs().empty()) GTEST_SKIP() << "ffmpeg, gif2webp and avifenc are test dependencies";
  for (const AnimationInput& input : AnimationInputs()) {
    const std::size_t size = input.bytes.size();
    struct Harm {
      std::string what;
      std::vector<std::uint8_t> bytes;
      bool refused;  // no frame can come out of it
    };
    std::vector<Harm> harms;
    harms.push_back({"cut to 16 bytes", {input.bytes.begin(), input.bytes.begin() + 16}, true});
    harms.push_back({"cut in half", {input.bytes.begin(), input.bytes.begin() + long(size / 2)}, false});
    harms.push_back({"last byte cut", {input.bytes.begin(), input.bytes.end() - 1}, false});
    for (const std::size_t at : {size / 3, size / 2, size * 3 / 4}) {
      Harm flipped{"bytes flipped at " + std::to_string(at), input.bytes, false};
      for (std::size_t i = at; i < std::min(size, at + 8); ++i) flipped.bytes[i] ^= 0xA5;
      harms.push_back(std::move(flipped));
    }
    for (const Harm& harm : harms) {
      SCOPED_TRACE(input.name + ", " + harm.what);
      const Decoded got = DecodeAll(harm.bytes);
      // Whatever came out is whole frames of the file's size, and whatever
      // ended them before all the file announces is said.
      for (const auto& frame : got.frames) EXPECT_EQ(frame.size(), std::size_t{testing::kAnimationSourceWidth * testing::kAnimationSourceHeight * 4});
      if (harm.refused) {
        EXPECT_TRUE(got.frames.empty());
      }
      if (got.frames.size() < static_cast<std::size_t>(got.announced)) {
        EXPECT_FALSE(ProblemText(got.ending).empty());
      }
    }
  }
}

TEST(AnimationInputTest, AClipsFramesStartNoLaterThanTheyDoSoItsOwnRateCatchesEachOne) {
  if (!testing::HaveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg is a test dependency";
  // 30 frames a second: 33 1/3 ms each, which no millisecond holds.
  testing::TempDir dir;
  int status = 0;
  testing::RunCapture("ffmpeg -v error -f lavfi -i testsrc2=size=32x16:rate=30:duration=0.5 -c:v libx264 -pix_fmt "
                      "yuv420p " + dir / "thirty.mp4 2>&1", &status);
  ASSERT_EQ(status, 0);
  const Decoded clip = DecodeAll(testing::ReadAll(dir / "thirty.mp4"));
  ASSERT_EQ(clip.ms.size(), 15u);
  long long start = 0;
  for (std::size_t k = 0; k < clip.ms.size(); ++k) {
    EXPECT_EQ(start, static_cast<long long>(k) * 1000 / 30) << "frame " << k;
    start += clip.ms[k];
  }
}

}  // namespace
}  // namespace reelmill
