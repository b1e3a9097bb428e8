// Decoding GIFs built in the test: frame layout and palettes, compositing,
// delays, the screen policy, refusals and damaged files.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "imaging/codecs/gif_codec.h"
#include "imaging/codecs/gif_decoder.h"
#include "imaging/image_list.h"
#include "imaging/image_properties.h"
#include "tests/gif/gif_test_util.h"

namespace reelmill {
namespace {

using testing::DelayText;
using testing::EncodeGif;
using testing::FrameRgba;
using testing::TestGif;
using testing::TestImage;

// Global table used by most tests: index 0 is red, 1 green, 2 blue and 3 white, so the index lists
// below read as colours.
const std::vector<GifColor> kFour{{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
// Expected pixels in the packed form Pixels() gives, red in the top byte and alpha in the bottom
// one; T is what Pixels() reports for any transparent pixel.
constexpr std::uint32_t R = 0xFF0000FF, G = 0x00FF00FF, B = 0x0000FFFF, W = 0xFFFFFFFF, T = 0;

struct Loaded {
  bool ok = false;
  ImageList frames;
  std::unique_ptr<ImageProperties> properties;
  // Gives "none" when LoadMemory left the properties null, so a refused load fails a DelayText
  // comparison instead of dereferencing null.
  std::string Delays() const { return properties ? properties->Get(FrameDelaysKey) : "none"; }
  // Frame i as RGBA words, transparent pixels as 0 whatever their colour.
  std::vector<std::uint32_t> Pixels(std::size_t i) const {
    const auto rgba = FrameRgba(frames.At(i));
    std::vector<std::uint32_t> out;
    for (std::size_t p = 0; p < rgba.size(); p += 4) {
      // Packs R, G, B, A from most to least significant byte, so the local colour (10, 20, 30) at
      // full alpha becomes 0x0A141EFF.
      const std::uint32_t v = std::uint32_t(rgba[p]) << 24 | rgba[p + 1] << 16 | rgba[p + 2] << 8 | rgba[p + 3];
      // Zeroing transparent pixels keeps the expectations independent of whatever colour sits
      // under alpha 0.
      out.push_back(rgba[p + 3] == 0 ? 0 : v);
    }
    return out;
  }
};

// The limit goes to the codec; tests of the memory limit pass a smaller one, all others keep the
// default.
Loaded Load(const std::vector<std::uint8_t>& bytes, std::uint64_t limit = GifCodec::kMaxDecodedBytes) {
  Loaded out;
  GifCodec codec(limit);
  out.ok = codec.LoadMemory(bytes, out.frames, out.properties);
  return out;
}

// Disposal -1 builds an image with no graphic control, any other value adds one with that
// disposal; transparent -1 means no transparent index.
TestImage Image(GifRect rect, std::vector<std::uint8_t> indices, int disposal = -1, int delay = 0,
                int transparent = -1) {
  TestImage image;
  image.rect = rect;
  // A single index fills the whole rectangle: {2} on a 3 x 1 rect gives {2, 2, 2}, and on a 0 x 0
  // rect an empty list.
  image.indices =
      indices.size() == 1 ? std::vector<std::uint8_t>(std::size_t(rect.width * rect.height), indices[0]) : indices;
  image.control = disposal >= 0;
  image.disposal = std::max(disposal, 0);
  image.delay = delay;
  image.transparent = transparent;
  return image;
}

// The first half checks the 8-bit palette path; the second half checks what fills the screen
// outside a smaller image.
TEST(GifSingleImage, IsOneEightBitFrameOfTheScreenWithItsPalette) {
  TestImage image = Image({0, 0, 3, 2}, {0, 1, 2, 3, 2, 1});
  Loaded loaded = Load(EncodeGif({3, 2, kFour, 0, {image}}));
  ASSERT_TRUE(loaded.ok);
  ASSERT_EQ(loaded.frames.Count(), 1u);
  const PixelImage& frame = loaded.frames.At(0);
  EXPECT_EQ(frame.BitCount(), 8);
  EXPECT_EQ(std::vector<std::uint8_t>(frame.Row(1), frame.Row(1) + 3), (std::vector<std::uint8_t>{3, 2, 1}));
  // Red (255, 0, 0) reads back as {0, 0, 255, 255}, so palette entries hold blue, green, red,
  // alpha in that order.
  EXPECT_EQ(frame.Palette()[0], (PaletteEntry{0, 0, 255, 255}));
  EXPECT_EQ(frame.Palette()[4], (PaletteEntry{0, 0, 0, 255})) << "entries past the table are opaque black";
  EXPECT_EQ(loaded.Delays(), DelayText({0}));

  // A local table and a transparent index; the pixels around the image take
  // the transparent index, or without one the background index (here 3).
  image = Image({1, 0, 2, 1}, {0, 1}, 0, 7, 1);
  image.localColors = {{10, 20, 30}, {40, 50, 60}};
  loaded = Load(EncodeGif({4, 1, kFour, 3, {image}}));
  ASSERT_TRUE(loaded.ok);
  // Local colour 1 (40, 50, 60) keeps its colour but gets alpha 0 because it is the transparent
  // index.
  EXPECT_EQ(loaded.frames.At(0).Palette()[1], (PaletteEntry{60, 50, 40, 0}));
  EXPECT_EQ(loaded.Pixels(0), (std::vector<std::uint32_t>{T, 0x0A141EFF, T, T}));
  EXPECT_EQ(loaded.Delays(), DelayText({7}));
  // No graphic control and background index 3: pixels 0 and 2 around the red image come out white.
  loaded = Load(EncodeGif({3, 1, kFour, 3, {Image({1, 0, 1, 1}, {0})}}));
  ASSERT_TRUE(loaded.ok);
  EXPECT_EQ(loaded.Pixels(0), (std::vector<std::uint32_t>{W, R, W}));
}

TEST(GifSingleImage, InterlacedRowsLandWhereTheyBelong) {
  // Eleven rows reach every interlace pass: rows 0 and 8, then 4, then 2, 6 and 10, then the odd
  // rows.
  TestImage image = Image({0, 0, 5, 11}, testing::Pattern(5, 11, 4, 3));
  image.interlaced = true;
  Loaded loaded = Load(EncodeGif({5, 11, kFour, 0, {image}}));
  ASSERT_TRUE(loaded.ok);
  for (int y = 0; y < 11; ++y) {
    for (int x = 0; x < 5; ++x) ASSERT_EQ(loaded.frames.At(0).Row(y)[x], image.indices[std::size_t(y * 5 + x)]);
  }
}

// Traced on the 4 x 1 screen: blue fills x 1..3; red lands on x 0 and 2 while index 3 lets blue
// through; green at x 1 is cleared to transparent after its frame; white at x 2 is shown once and
// then x 2 goes back to red; the local-table image paints x 0 as (4, 5, 6); the last image adds
// red at x 3.
TEST(GifAnimation, FramesAreCompositedWithEachDisposalAndTheirOwnTables) {
  TestImage local = Image({0, 0, 1, 1}, {1}, 1, 0);
  local.localColors = {{1, 2, 3}, {4, 5, 6}};
  const TestGif gif{4,
                    1,
                    kFour,
                    0,
                    {Image({1, 0, 3, 1}, {2}, 0, 10),             // blue; the screen starts transparent
                     Image({0, 0, 4, 1}, {0, 3, 0, 3}, 1, 5, 3),  // red where not transparent, kept
                     Image({1, 0, 1, 1}, {1}, 2, 0),              // green, then cleared
                     Image({2, 0, 1, 1}, {3}, 3, 0),              // white, then restored
                     local,                                       // its own table
                     Image({3, 0, 1, 1}, {0})}};                  // no graphic control
  Loaded loaded = Load(EncodeGif(gif));
  ASSERT_TRUE(loaded.ok);
  ASSERT_EQ(loaded.frames.Count(), 6u);
  // Each row is one expected frame; composited frames are 32-bit, unlike the 8-bit single picture.
  const std::vector<std::vector<std::uint32_t>> want{{T, B, B, B}, {R, B, R, B},          {R, G, R, B},
                                                     {R, T, W, B}, {0x040506FF, T, R, B}, {0x040506FF, T, R, R}};
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(loaded.frames.At(i).BitCount(), 32);
    EXPECT_EQ(loaded.Pixels(i), want[i]) << "frame " << i;
  }
  // The delays of 10 and 5 hundredths appear as 100 and 50 in 16-digit fields, the four zero
  // delays as DelayText of zeros.
  EXPECT_EQ(loaded.Delays(),
            "0000000000000100"
            "0000000000000050" +
                DelayText({0, 0, 0, 0}));
}

TEST(GifAnimation, FramesAreAppendedAfterImagesAlreadyInTheList) {
  ImageList list;
  list.Append(std::make_unique<PixelImage>());
  std::unique_ptr<ImageProperties> properties;
  GifCodec codec;
  // The list already holds one empty image; the two decoded frames must follow it and leave it
  // untouched.
  ASSERT_TRUE(codec.LoadMemory(EncodeGif({1, 1, kFour, 0, {Image({0, 0, 1, 1}, {0}), Image({0, 0, 1, 1}, {1})}}), list,
                               properties));
  ASSERT_EQ(list.Count(), 3u);
  EXPECT_TRUE(list.At(0).IsEmpty());
}

TEST(GifScreenPolicy, TheScreenGrowsToHoldTheFirstImageAndLaterFramesAreClipped) {
  // A 0 x 0 screen with a 2 x 1 image at (1, 2) becomes 3 x 3, the image's right and bottom edges.
  Loaded loaded = Load(EncodeGif({0, 0, kFour, 0, {Image({1, 2, 2, 1}, {1})}}));
  ASSERT_TRUE(loaded.ok);
  EXPECT_EQ(loaded.frames.At(0).Width(), 3);
  EXPECT_EQ(loaded.frames.At(0).Height(), 3);

  // The first image (3 x 1) widens the 2 x 2 screen to 3 x 2; the 5 x 5 green image at (2, 1) is
  // clipped to its single pixel (2, 1); the empty third image repeats frame 1 with delay 4.
  loaded = Load(EncodeGif(
      {2, 2, kFour, 0, {Image({0, 0, 3, 1}, {0}), Image({2, 1, 5, 5}, {1}), Image({0, 0, 0, 0}, {0}, 1, 4)}}));
  ASSERT_TRUE(loaded.ok);
  ASSERT_EQ(loaded.frames.Count(), 3u) << "an image without pixels is still a frame";
  EXPECT_EQ(loaded.Pixels(1), (std::vector<std::uint32_t>{R, R, R, T, T, G}));
  EXPECT_EQ(loaded.Pixels(2), loaded.Pixels(1));
  EXPECT_EQ(loaded.Delays(), DelayText({0, 0, 4}));

  EXPECT_FALSE(Load(EncodeGif({0, 0, kFour, 0, {Image({0, 0, 0, 0}, {0})}})).ok) << "nothing to show";
}

// Offset of the n-th image descriptor of a file from EncodeGif with kFour.
std::size_t ImageOffset(const std::vector<std::uint8_t>& bytes, int n) {
  // Skips the 6-byte signature, the 7-byte screen descriptor and the 12-byte global table of four
  // colours.
  std::size_t at = 13 + 3 * 4;
  for (;;) {
    const bool image = bytes[at] == ',';
    // n counts from 0, so n = 0 finds the first image descriptor.
    if (image && n-- == 0) return at;
    // An image descriptor is 10 bytes, after which comes the LZW code size; the walk assumes no
    // local colour table sits between them.
    at += image ? 10 : 1;  // descriptor and code size, or extension label
    while (bytes[at + 1] != 0) at += bytes[at + 1] + 1u;
    at += 2;
  }
}

void ExpectRefused(const std::vector<std::uint8_t>& bytes, std::uint64_t limit = GifCodec::kMaxDecodedBytes) {
  ImageList list;
  // The key 7 set beforehand shows a refusal leaves an existing properties object as it was.
  auto properties = std::make_unique<ImageProperties>();
  properties->Set(7, "kept");
  GifCodec codec(limit);
  EXPECT_FALSE(codec.LoadMemory(bytes, list, properties));
  EXPECT_EQ(list.Count(), 0u);
  EXPECT_EQ(properties->Get(7), "kept");
}

TEST(GifRefusal, NotAGifNoImageAndSizesAboveTheLimits) {
  ExpectRefused({});
  ExpectRefused({'G', 'I'});
  ExpectRefused({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 0, 0, 0});
  // A valid 1 x 1 header with only a comment extension and the trailer: well formed but holding no
  // image.
  ExpectRefused({'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, 0x21, 0xFE, 2, 'h', 'i', 0, ';'});
  // A screen of 16384 x 16385 is one row above 2^28 pixels.
  ExpectRefused(EncodeGif({16384, 16385, kFour, 0, {Image({0, 0, 1, 1}, {0})}}));
  // The first image claiming 65535 x 65535 pixels refuses the file.
  std::vector<std::uint8_t> bytes = EncodeGif({2, 2, kFour, 0, {Image({0, 0, 2, 2}, {0}), Image({0, 0, 1, 1}, {1})}});
  std::vector<std::uint8_t> firstTooLarge = bytes;
  // Bytes 5 to 8 of a descriptor are its width and height, little-endian, so 0xFF in all four
  // claims 65535 x 65535.
  for (int i = 5; i <= 8; ++i) firstTooLarge[ImageOffset(bytes, 0) + i] = 0xFF;
  ExpectRefused(firstTooLarge);
}

TEST(GifRefusal, FramesBeyondTheMemoryLimit) {
  TestGif gif{10, 10, kFour, 0, {}};
  for (std::uint8_t i = 0; i < 4; ++i) gif.images.push_back(Image({0, 0, 1, 1}, {i}));
  const std::vector<std::uint8_t> bytes = EncodeGif(gif);
  // The 8-bit first picture, the two 32-bit canvases it draws on, and four
  // kept frames, each counted with what holding it costs beyond its pixels.
  PixelImage frame;
  ASSERT_TRUE(frame.Create(10, 10, 32));
  ASSERT_GT(GifDecoder::KeptFrameBytes(frame), 400u + 10 * sizeof(void*));
  // 2 * 400 covers two 10 x 10 canvases at 4 bytes per pixel; a limit one byte lower must refuse,
  // so the accounting is checked to the byte.
  const std::uint64_t needed = 12 * 10 + 2 * 400 + 4 * GifDecoder::KeptFrameBytes(frame);
  EXPECT_TRUE(Load(bytes, needed).ok);
  ExpectRefused(bytes, needed - 1);
}

TEST(GifDamage, CompleteFramesBeforeTheDamageAreKept) {
  TestGif gif{8, 8, kFour, 0, {}};
  // Three full-screen 8 x 8 images, disposal 1, delays 10, 11 and 12 hundredths.
  for (int i = 0; i < 3; ++i) gif.images.push_back(Image({0, 0, 8, 8}, testing::Pattern(8, 8, 4, i + 1), 1, 10 + i));
  const std::vector<std::uint8_t> bytes = EncodeGif(gif);
  const auto cutInside = [&](int image) {
    // Offset + 14 keeps the descriptor, code size, sub-block length and two data bytes, so the
    // file ends inside the pixel data.
    return std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + std::ptrdiff_t(ImageOffset(bytes, image) + 14));
  };
  const Loaded whole = Load(bytes);
  Loaded loaded = Load(cutInside(2));
  ASSERT_TRUE(loaded.ok);
  ASSERT_EQ(loaded.frames.Count(), 2u);
  EXPECT_EQ(loaded.Pixels(1), whole.Pixels(1));
  EXPECT_EQ(loaded.Delays(), DelayText({10, 11}));
  loaded = Load(cutInside(1));
  ASSERT_TRUE(loaded.ok);
  ASSERT_EQ(loaded.frames.Count(), 1u);
  // With only the first image complete the result falls back to the 8-bit single-picture form.
  EXPECT_EQ(loaded.frames.At(0).BitCount(), 8) << "one complete image is one picture";
  ExpectRefused(cutInside(0));

  std::vector<std::uint8_t> noTrailer(bytes.begin(), bytes.end() - 1);
  EXPECT_EQ(Load(noTrailer).frames.Count(), 3u);
  std::vector<std::uint8_t> badRecord = bytes;
  // The 8-byte graphic control ends right where the descriptor starts, so offset - 8 is its 0x21
  // introducer.
  badRecord[ImageOffset(bytes, 2) - 8] = 0x99;  // the third graphic control's introducer
  EXPECT_EQ(Load(badRecord).frames.Count(), 2u);
  // A later image claiming 65535 x 65535 pixels ends the animation like damage.
  std::vector<std::uint8_t> tooLarge = bytes;
  for (int i = 5; i <= 8; ++i) tooLarge[ImageOffset(bytes, 2) + i] = 0xFF;
  loaded = Load(tooLarge);
  ASSERT_TRUE(loaded.ok);
  EXPECT_EQ(loaded.frames.Count(), 2u);
  EXPECT_EQ(loaded.Pixels(1), whole.Pixels(1));
}

// Each hostile file says why it is refused, or what cut its frames short.
TEST(GifEnding, EveryRefusalAndEveryDamageIsNamed) {
  TestGif gif{8, 8, kFour, 0, {}};
  for (int i = 0; i < 3; ++i) gif.images.push_back(Image({0, 0, 8, 8}, testing::Pattern(8, 8, 4, i + 1), 1, 10 + i));
  const std::vector<std::uint8_t> bytes = EncodeGif(gif);
  const auto prefix = [&](std::size_t size) {
    return std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + std::ptrdiff_t(size));
  };
  const auto withBytes = [&](std::size_t at, std::vector<std::uint8_t> values) {
    std::vector<std::uint8_t> changed = bytes;
    std::copy(values.begin(), values.end(), changed.begin() + std::ptrdiff_t(at));
    return changed;
  };
  const std::size_t second = ImageOffset(bytes, 1), third = ImageOffset(bytes, 2);
  struct Case {
    std::string name;
    std::vector<std::uint8_t> bytes;
    bool refused;
    std::string text;  // of Ending()
  };
  const std::vector<Case> cases = {
      {"a PNG",
       {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 0, 0, 0},
       true,
       "not a GIF file (it does not start with \"GIF8\") nor a WebP, PNG, AVIF or clip"},
      {"cut to 30 bytes", prefix(30), true, "the file ends early in frame 1"},
      {"no image", {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, ';'}, true, "the GIF holds no image"},
      {"a screen above the pixel limit", EncodeGif({16384, 16385, kFour, 0, {Image({0, 0, 1, 1}, {0})}}), true,
       "its screen is 16384 x 16385, more than the 268435456 pixels a frame may have"},
      {"the first image cut", prefix(ImageOffset(bytes, 0) + 14), true, "the file ends early in frame 1"},
      {"whole", bytes, false, ""},
      {"no trailer", prefix(bytes.size() - 1), false, ""},
      {"the second image cut", prefix(second + 14), false, "the file ends early in frame 2"},
      {"the third image cut", prefix(third + 14), false, "the file ends early in frame 3"},
      {"a bad record after frame 2", withBytes(third - 8, {0x99}), false, "bad data in frame 3"},
      {"the third image above the pixel limit", withBytes(third + 5, {0xFF, 0xFF, 0xFF, 0xFF}), false,
       "frame 3 is 65535 x 65535, more than the 268435456 pixels a frame may have"},
      {"the third image's code past the table", withBytes(third + 11, {2, 0xFF, 0xFF}), false, "bad data in frame 3"},
  };
  for (const Case& c : cases) {
    GifDecoder decoder(GifCodec::kMaxDecodedBytes);
    GifDecoder::Result result;
    EXPECT_EQ(decoder.Decode(c.bytes, result), !c.refused) << c.name;
    EXPECT_EQ(ProblemText(decoder.Ending()), c.text) << c.name;
  }
  // The memory limit says both figures.
  GifDecoder small(2000);
  GifDecoder::Result result;
  EXPECT_FALSE(small.Decode(bytes, result));
  EXPECT_EQ(ProblemText(small.Ending()), "it needs about 3 KiB of memory, more than the limit of 2 KiB");
}

TEST(GifDamage, AShortGraphicControlIsIgnored) {
  // Screen 1 x 1, 2-colour table, a 2-byte graphic control that would make
  // index 1 transparent, one image of index 1 (codes: clear, 1, end).
  const std::vector<std::uint8_t> bytes{'G', 'I', 'F', '8', '9', 'a',  1,    0, 1,    0,    0x80, 0,   0,  0,
                                        0,   0,   255, 255, 255, 0x21, 0xF9, 2, 0x01, 0x05, 0,    ',', 0,  0,
                                        0,   0,   1,   0,   1,   0,    0,    2, 2,    0x4C, 0x01, 0,   ';'};
  const Loaded loaded = Load(bytes);
  ASSERT_TRUE(loaded.ok);
  // White at full alpha shows the short control was skipped whole rather than applied.
  EXPECT_EQ(loaded.Pixels(0), (std::vector<std::uint32_t>{W}));
}

}  // namespace
}  // namespace reelmill

namespace reelmill {
namespace {

// Frames as DecodeEach hands them over, with their delays as plain hundredths.
struct Streamed {
  bool ok = false;
  std::vector<PixelImage> frames;
  std::vector<int> delays;
};

// The sink returns false once stopAfter frames are held, asking DecodeEach to stop; SIZE_MAX never
// stops it.
Streamed Stream(const std::vector<std::uint8_t>& bytes, std::size_t stopAfter = SIZE_MAX) {
  Streamed out;
  out.ok = GifDecoder(GifCodec::kMaxDecodedBytes).DecodeEach(bytes, [&](const PixelImage& frame, int delay) {
    // push_back copies the frame, so the test keeps it whatever the decoder does with its own.
    out.frames.push_back(frame);
    out.delays.push_back(delay);
    return out.frames.size() < stopAfter;
  });
  return out;
}

TEST(GifStreaming, DeliversExactlyTheFramesDecodeKeeps) {
  TestGif animation{8, 8, kFour, 0, {}};
  for (int i = 0; i < 4; ++i) {
    // Image i sits at (i, i) and shrinks by 2 each step, uses disposal i % 4 and delay 10 + i, and
    // only image 2 has a transparent index.
    animation.images.push_back(Image({i, i, 8 - 2 * i, 8 - 2 * i}, testing::Pattern(8 - 2 * i, 8 - 2 * i, 4, i), i % 4,
                                     10 + i, i == 2 ? 1 : -1));
  }
  const std::vector<std::uint8_t> whole = EncodeGif(animation);
  const auto cut = [&](int image) {
    return std::vector<std::uint8_t>(whole.begin(), whole.begin() + std::ptrdiff_t(ImageOffset(whole, image) + 14));
  };
  // The whole animation, two cut ones that keep one and three frames, and a single-image file with
  // background index 2.
  const std::vector<std::vector<std::uint8_t>> files{whole, cut(1), cut(3),
                                                     EncodeGif({5, 3, kFour, 2, {Image({1, 1, 2, 1}, {3}, 0, 7)}})};
  for (std::size_t f = 0; f < files.size(); ++f) {
    const Loaded kept = Load(files[f]);
    const Streamed streamed = Stream(files[f]);
    ASSERT_TRUE(kept.ok && streamed.ok) << "file " << f;
    ASSERT_EQ(streamed.frames.size(), kept.frames.Count()) << "file " << f;
    for (std::size_t i = 0; i < streamed.frames.size(); ++i) {
      const PixelImage& a = streamed.frames[i];
      const PixelImage& b = kept.frames.At(i);
      ASSERT_EQ(a.BitCount(), b.BitCount()) << "file " << f << " frame " << i;
      // Comparing raw buffers and palettes shows streaming yields the same bit depth and layout as
      // Load, including the 8-bit single picture.
      EXPECT_TRUE(std::equal(a.Bits(), a.Bits() + a.BufferSize(), b.Bits(), b.Bits() + b.BufferSize()))
          << "file " << f << " frame " << i;
      EXPECT_TRUE(std::ranges::equal(a.Palette(), b.Palette()));
    }
  }
  EXPECT_EQ(Stream(whole).delays, (std::vector<int>{10, 11, 12, 13}));
}

TEST(GifStreaming, StopsWhenTheSinkSaysSoAndRefusesWhatDecodeRefuses) {
  TestGif gif{4, 4, kFour, 0, {}};
  for (int i = 0; i < 3; ++i) gif.images.push_back(Image({0, 0, 4, 4}, {std::uint8_t(i)}, 1, 5));
  const Streamed stopped = Stream(EncodeGif(gif), 2);
  // A sink that stops early makes DecodeEach return false, yet the frames it already took stay
  // delivered.
  EXPECT_FALSE(stopped.ok);
  EXPECT_EQ(stopped.frames.size(), 2u);
  EXPECT_FALSE(Stream({'G', 'I', 'F', '8', '9', 'a'}).ok);
  EXPECT_TRUE(Stream({'G', 'I', 'F', '8', '9', 'a'}).frames.empty());

  // The cursor behind both: frames on demand, then nothing, however often asked.
  const std::vector<std::uint8_t> bytes = EncodeGif(gif);
  GifFrameCursor cursor(bytes, GifCodec::kMaxDecodedBytes);
  // Next returns the next frame or null; the loop drains all of them.
  while (cursor.Next()) {
  }
  EXPECT_EQ(cursor.Delivered(), 3);
  EXPECT_TRUE(cursor.Finished() && !cursor.Refused());
  // Once finished, further calls keep returning null.
  EXPECT_EQ(cursor.Next(), nullptr);
  const std::vector<std::uint8_t> notGif = {'G', 'I', 'F', '8', '9', 'a'};
  GifFrameCursor refused(notGif, GifCodec::kMaxDecodedBytes);
  // A header with nothing after it is refused on the first request, and Refused() reports it.
  EXPECT_EQ(refused.Next(), nullptr);
  EXPECT_TRUE(refused.Refused());
}

}  // namespace
}  // namespace reelmill
