// The animated GIF writer and its LZW coder. The coder is held to giflib:
// coding greedily it writes giflib's own bytes, and whatever strings it
// chooses giflib decodes them to the pixels asked. The writer's files are
// decoded by the program's own decoder and must show every frame given,
// pixel for pixel and for its time, with the structure that keeps them small.

#include <gif_lib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>

#include "imaging/codecs/gif_block_walker.h"
#include "imaging/codecs/gif_codec.h"
#include "imaging/codecs/gif_decoder.h"
#include "tests/support/test_support.h"
#include "tests/writers/giflib_image_data.h"
#include "writers/gif/animated_gif_writer.h"
#include "writers/gif/gif_lzw_encoder.h"

namespace reelmill {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// A repeatable stream of numbers, the same on every platform.
class Numbers {
 public:
  explicit Numbers(std::uint32_t seed) : state_(seed * 2654435761u + 1) {}
  std::uint32_t Next(std::uint32_t below) {
    state_ = state_ * 1664525u + 1013904223u;
    return (state_ >> 8) % below;
  }

 private:
  std::uint32_t state_;
};

// ---- The LZW coder -----------------------------------------------------------

struct LzwCase {
  const char* name;
  int width, height, codeSize;
  Bytes values;
  Bytes either;  // empty: none
  int transparent = -1;
  std::vector<Bytes> near = {};  // lossy: what may stand for each index
};

std::vector<LzwCase> LzwCases() {
  std::vector<LzwCase> cases;
  const auto noise = [](const char* name, int width, int height, int codeSize, int colours, std::uint32_t seed) {
    LzwCase c{name, width, height, codeSize, {}, {}, -1};
    Numbers numbers(seed);
    for (int i = 0; i < width * height; ++i) c.values.push_back(static_cast<std::uint8_t>(numbers.Next(colours)));
    return c;
  };
  cases.push_back({"one pixel", 1, 1, 2, {3}, {}, -1});
  cases.push_back({"a run", 300, 40, 2, Bytes(12000, 1), {}, -1});
  // Enough codes to fill the table many times, at the narrowest and the widest codes.
  cases.push_back(noise("noise of 4", 200, 200, 2, 4, 1));
  cases.push_back(noise("noise of 256", 160, 120, 8, 256, 2));
  LzwCase stripes = noise("stripes", 96, 64, 5, 32, 3);
  for (std::size_t i = 0; i < stripes.values.size(); ++i)
    stripes.values[i] = static_cast<std::uint8_t>(i % 96 / 3 % 32 == 7 ? stripes.values[i] : i % 96 / 3 % 32);
  cases.push_back(stripes);
  // Pixels that stay: a moving block over noise, which may be transparent (15).
  LzwCase stays = noise("stays", 128, 96, 4, 15, 4);
  stays.transparent = 15;
  for (int i = 0; i < 128 * 96; ++i) {
    const int x = i % 128, y = i / 128;
    stays.either.push_back(!(x > 40 && x < 70 && y > 20 && y < 60) && (x + y) % 7 != 0);
  }
  cases.push_back(stays);
  // Lossy: noise of 16 colours, each of which may be coded as its neighbours.
  LzwCase near = noise("near", 128, 96, 4, 16, 5);
  for (int v = 0; v < 16; ++v)
    near.near.push_back(v == 0 ? Bytes{1} : v == 15 ? Bytes{14} : Bytes{std::uint8_t(v + 1), std::uint8_t(v - 1)});
  cases.push_back(near);
  return cases;
}

LzwPixels PixelsOf(const LzwCase& c) { return LzwPixels{c.values, c.either, c.transparent, c.near}; }

TEST(GifLzwCoder, CodingGreedilyWritesGiflibsOwnBytes) {
  for (const LzwCase& c : LzwCases()) {
    if (!c.either.empty()) continue;
    Bytes ours, theirs;
    ASSERT_TRUE(EncodeLzwImage(LzwPixels{c.values, {}, -1}, c.codeSize, LzwEffort::Greedy, ours)) << c.name;
    ASSERT_TRUE(testing::EncodeGifImageData(c.values, c.width, c.height, c.codeSize, theirs)) << c.name;
    EXPECT_EQ(ours, theirs) << c.name;
  }
}

TEST(GifLzwCoder, WhateverStringsItChoosesGiflibDecodesThePixelsAsked) {
  for (const LzwCase& c : LzwCases())
    for (const LzwEffort effort : {LzwEffort::Greedy, LzwEffort::Quick, LzwEffort::Thorough}) {
      const std::string label = std::string(c.name) + " effort " + std::to_string(static_cast<int>(effort));
      Bytes data, chosen;
      ASSERT_TRUE(EncodeLzwImage(PixelsOf(c), c.codeSize, effort, data, &chosen)) << label;
      EXPECT_EQ(testing::DecodeGifImageData(data, c.width, c.height), chosen) << label;
      int other = 0;
      for (std::size_t i = 0; i < c.values.size(); ++i) {
        const bool either = !c.either.empty() && c.either[i];
        const bool near = !c.near.empty() && std::ranges::count(c.near[c.values[i]], chosen[i]) > 0;
        other += chosen[i] != c.values[i];
        ASSERT_TRUE(chosen[i] == c.values[i] || (either && chosen[i] == c.transparent) || near)
            << label << " pixel " << i;
      }
      // The coder uses its freedom where it has any, and it pays.
      if ((!c.either.empty() && effort != LzwEffort::Greedy) || !c.near.empty()) {
        EXPECT_GT(other, 0) << label;
      }
      if (!c.near.empty()) {
        Bytes exact;
        ASSERT_TRUE(EncodeLzwImage(LzwPixels{c.values, c.either, c.transparent}, c.codeSize, effort, exact)) << label;
        EXPECT_LT(data.size() * 10, exact.size() * 9) << label;
      }
      // Bounded by its own length it codes the same bytes; a byte less, none.
      Bytes bounded;
      EXPECT_TRUE(EncodeLzwImage(PixelsOf(c), c.codeSize, effort, bounded, nullptr, data.size()) && bounded == data)
          << label;
      EXPECT_FALSE(EncodeLzwImage(PixelsOf(c), c.codeSize, effort, bounded, nullptr, data.size() - 1)) << label;
    }
}

TEST(GifLzwCoder, ChoosingItsStringsCodesShorterThanGiflib) {
  // Noise of few colours fills the table again and again: keeping it full
  // where that pays, and shorter strings where the next one reaches further,
  // save more than a few per cent on these.
  for (const LzwCase& c : LzwCases()) {
    if (c.values.size() < 10000) continue;
    Bytes greedy, quick, thorough;
    ASSERT_TRUE(EncodeLzwImage(PixelsOf(c), c.codeSize, LzwEffort::Greedy, greedy));
    ASSERT_TRUE(EncodeLzwImage(PixelsOf(c), c.codeSize, LzwEffort::Quick, quick));
    ASSERT_TRUE(EncodeLzwImage(PixelsOf(c), c.codeSize, LzwEffort::Thorough, thorough));
    EXPECT_LE(quick.size(), greedy.size()) << c.name;
    EXPECT_LE(thorough.size(), greedy.size()) << c.name;
  }
}

TEST(GifLzwCoder, RefusesIndicesItsCodesCannotHold) {
  Bytes out;
  const Bytes values = {0, 1, 4};
  EXPECT_FALSE(EncodeLzwImage(LzwPixels{values, {}, -1}, 2, LzwEffort::Quick, out));
  // Nor a stand-in it could not hold.
  const std::vector<Bytes> near = {{1}, {0}, {}, {}, {8}};
  EXPECT_FALSE(EncodeLzwImage(LzwPixels{values, {}, -1, near}, 3, LzwEffort::Quick, out));
  EXPECT_FALSE(EncodeLzwImage(LzwPixels{values, {}, -1}, 9, LzwEffort::Quick, out));
  EXPECT_FALSE(EncodeLzwImage(LzwPixels{{}, {}, -1}, 2, LzwEffort::Quick, out));
  EXPECT_TRUE(out.empty());
  EXPECT_TRUE(EncodeLzwImage(LzwPixels{values, {}, -1}, 3, LzwEffort::Quick, out));
  EXPECT_EQ(CodeSizeFor(0), 2);
  EXPECT_EQ(CodeSizeFor(4), 3);
  EXPECT_EQ(CodeSizeFor(255), 8);
}

// ---- The writer --------------------------------------------------------------

// A frame as 32-bit BGRA words (blue in the low byte), top row first.
struct TestFrame {
  std::vector<std::uint32_t> pixels;
  long long start = 0;  // hundredths
};

struct TestAnimation {
  std::string name;
  int width = 0, height = 0;
  std::vector<TestFrame> frames;
  long long end = 0;
};

constexpr std::uint32_t kClear = 0;
std::uint32_t Rgb(int r, int g, int b) {
  return 0xFF000000u | static_cast<std::uint32_t>(r) << 16 | static_cast<std::uint32_t>(g) << 8 |
         static_cast<std::uint32_t>(b);
}

// Frames from a function of (frame, x, y), each `delays[f]` long.
template <typename F>
TestAnimation Animation(std::string name, int width, int height, const std::vector<int>& delays, F&& pixel) {
  TestAnimation a{std::move(name), width, height, {}, 0};
  for (std::size_t f = 0; f < delays.size(); ++f) {
    TestFrame frame;
    frame.start = a.end;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) frame.pixels.push_back(pixel(static_cast<int>(f), x, y));
    a.frames.push_back(std::move(frame));
    a.end += delays[f];
  }
  return a;
}

struct Written {
  Problem problem;
  Bytes bytes;
  long long images = 0;
  bool original = false;
  std::size_t leftovers = 0;  // files beside the output
};

Written Write(const TestAnimation& a, AnimatedGifOptions options, std::span<const std::uint8_t> original = {}) {
  const testing::TempDir dir;
  options.spoolFolder = dir.Path();
  const std::string path = dir / "out.gif";
  Written written;
  AnimatedGifWriter writer;
  if ((written.problem = writer.Open(path, a.width, a.height, options))) return written;
  for (const TestFrame& frame : a.frames) {
    const GifFramePixels pixels{reinterpret_cast<const std::uint8_t*>(frame.pixels.data()),
                                static_cast<std::ptrdiff_t>(a.width) * 4, a.width, a.height};
    if ((written.problem = writer.Add(pixels, frame.start))) return written;
  }
  if ((written.problem = writer.Close(a.end, original))) return written;
  written.bytes = testing::ReadAll(path);
  written.images = writer.Images();
  written.original = writer.WroteOriginal();
  for (const auto& entry : fs::directory_iterator(dir.Path())) written.leftovers += entry.path() != path;
  return written;
}

// The frames a GIF shows, as the program decodes it: BGRA words with every
// transparent pixel 0, and each frame's delay.
struct Shown {
  std::vector<std::vector<std::uint32_t>> frames;
  std::vector<int> delays;
};
Shown Decode(const Bytes& gif) {
  Shown shown;
  GifDecoder(GifCodec::kMaxDecodedBytes).DecodeEach(gif, [&](const PixelImage& frame, int delay) {
    std::vector<std::uint32_t> pixels;
    for (int y = 0; y < frame.Height(); ++y)
      for (int x = 0; x < frame.Width(); ++x) {
        std::uint8_t b, g, r, a;
        if (frame.BitCount() == 8) {
          const PaletteEntry& e = frame.Palette()[frame.Row(y)[x]];
          b = e.blue, g = e.green, r = e.red, a = e.reserved;
        } else {
          const std::uint8_t* p = frame.Row(y) + 4 * x;
          b = p[0], g = p[1], r = p[2], a = p[3];
        }
        pixels.push_back(a < 128 ? kClear : Rgb(r, g, b));
      }
    shown.frames.push_back(std::move(pixels));
    shown.delays.push_back(delay);
    return true;
  });
  return shown;
}

std::vector<int> Delays(const TestAnimation& a) {
  std::vector<int> delays;
  for (std::size_t f = 0; f < a.frames.size(); ++f)
    delays.push_back(static_cast<int>((f + 1 < a.frames.size() ? a.frames[f + 1].start : a.end) - a.frames[f].start));
  return delays;
}

// The file's blocks as giflib reads them.
class GifBlocks {
 public:
  explicit GifBlocks(const Bytes& bytes) : bytes_(bytes) {
    int error = 0;
    gif_ = DGifOpen(this, Read, &error);
    if (gif_ && DGifSlurp(gif_) != GIF_OK) {
      DGifCloseFile(gif_, &error);
      gif_ = nullptr;
    }
  }
  ~GifBlocks() {
    int error = 0;
    if (gif_) DGifCloseFile(gif_, &error);
  }
  GifFileType* operator->() const { return gif_; }
  explicit operator bool() const { return gif_ != nullptr; }
  GraphicsControlBlock Control(int image) const {
    GraphicsControlBlock control{};
    DGifSavedExtensionToGCB(gif_, image, &control);
    return control;
  }
  // The loop count of the NETSCAPE block; -1 without one.
  int LoopCount() const {
    const SavedImage& first = gif_->SavedImages[0];
    for (int i = 0; i + 1 < first.ExtensionBlockCount; ++i) {
      const ExtensionBlock& block = first.ExtensionBlocks[i];
      if (block.Function == APPLICATION_EXT_FUNC_CODE && block.ByteCount == 11 &&
          std::memcmp(block.Bytes, "NETSCAPE2.0", 11) == 0) {
        const ExtensionBlock& data = first.ExtensionBlocks[i + 1];
        return data.Bytes[1] | data.Bytes[2] << 8;
      }
    }
    return -1;
  }

 private:
  static int Read(GifFileType* gif, GifByteType* out, int length) {
    auto* self = static_cast<GifBlocks*>(gif->UserData);
    const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(length), self->bytes_.size() - self->at_);
    std::copy_n(self->bytes_.begin() + static_cast<std::ptrdiff_t>(self->at_), n, out);
    self->at_ += n;
    return static_cast<int>(n);
  }
  const Bytes& bytes_;
  std::size_t at_ = 0;
  GifFileType* gif_ = nullptr;
};

// A 5 x 5 block walking over a ground, `ground(x, y)`.
template <typename G>
TestAnimation Walker(std::string name, G&& ground, std::vector<int> delays = {10, 10, 10, 10, 10, 10}) {
  return Animation(std::move(name), 40, 30, delays, [&](int f, int x, int y) {
    const bool block = x >= 3 + 5 * f && x < 8 + 5 * f && y >= 10 && y < 15;
    return block ? Rgb(200, 40 + 10 * f, 30) : ground(x, y);
  });
}

std::vector<TestAnimation> LosslessAnimations() {
  std::vector<TestAnimation> all;
  all.push_back(Walker("a block over a ground", [](int x, int y) { return Rgb(10 * (x % 4), 50, 8 * (y % 8)); }));
  // Pixels the block leaves turn transparent again.
  all.push_back(Walker("a block over nothing", [](int, int) { return kClear; }));
  all.push_back(Walker("a block over holes", [](int x, int y) { return (x + y) % 3 ? Rgb(0, 0, 255) : kClear; },
                       {0, 1, 2, 0, 1, 7}));
  // Frames of 200 colours each, the second of colours of its own.
  all.push_back(Animation("palettes that do not fit one", 20, 10, {5, 5, 5}, [](int f, int x, int y) {
    const int c = (y * 20 + x + f) % 200;
    return f == 1 ? Rgb(c, 255 - c, 7) : Rgb(c, c, 200);
  }));
  // Frames that change nothing, some shown for no time at all.
  all.push_back(Animation("the same frame", 7, 5, {0, 1, 0, 3},
                          [](int, int x, int y) { return x == 3 && y == 2 ? kClear : Rgb(1, 2, 3); }));
  all.push_back(Animation("a still", 9, 7, {0}, [](int, int x, int y) { return x > y ? kClear : Rgb(x * 20, y, 0); }));
  all.push_back(Animation("one pixel", 1, 1, {4, 4}, [](int f, int, int) { return f ? kClear : Rgb(9, 9, 9); }));
  // Noise of 16 colours, a little of it changing in each frame: many codes,
  // the table full again and again.
  all.push_back(Animation("noise", 128, 96, {3, 3, 3, 3}, [](int f, int x, int y) {
    const std::uint32_t h = static_cast<std::uint32_t>(x * 7919 + y * 104729) * 2654435761u;
    const bool changes = (x / 16 + y / 16 + f) % 5 == 0 && f > 0;
    return Rgb(static_cast<int>((h >> 24) % 4) * 60 + (changes ? 20 * f : 0), static_cast<int>((h >> 20) % 4) * 60, 9);
  }));
  return all;
}

TEST(AnimatedGifWriter, LosslessFilesShowEveryFrameExactlyForItsTime) {
  for (const TestAnimation& a : LosslessAnimations()) {
    const Written written = Write(a, AnimatedGifOptions{});
    ASSERT_FALSE(written.problem) << a.name << ": " << ProblemText(written.problem);
    EXPECT_EQ(written.leftovers, 0u) << a.name;
    EXPECT_EQ(written.images, static_cast<long long>(a.frames.size())) << a.name;
    const Shown shown = Decode(written.bytes);
    ASSERT_EQ(shown.frames.size(), a.frames.size()) << a.name;
    EXPECT_EQ(shown.delays, Delays(a)) << a.name;
    for (std::size_t f = 0; f < a.frames.size(); ++f) {
      std::vector<std::uint32_t> given = a.frames[f].pixels;
      for (std::uint32_t& p : given)
        if (p >> 24 < 128) p = kClear;
      EXPECT_EQ(shown.frames[f], given) << a.name << " frame " << f;
    }
    // An image disposed of to transparent names a transparent index (ffmpeg's and Pillow's reading).
    GifBlockWalker walker(written.bytes);
    for (std::size_t at = walker.Offset(); walker.KindAt(at) != GifBlockKind::Trailer && walker.Advance();
         at = walker.Offset())
      if (walker.KindAt(at) == GifBlockKind::GraphicControlExtension && (written.bytes[at + 3] >> 2 & 7) == 2) {
        EXPECT_TRUE(written.bytes[at + 3] & 1) << a.name << " at " << at;
      }
  }
}

TEST(AnimatedGifWriter, FramesAreTheRectanglesThatChangeOverOnePaletteWhereTheyFit) {
  std::map<std::string, Bytes> files;
  for (const TestAnimation& a : LosslessAnimations()) files[a.name] = Write(a, AnimatedGifOptions{}).bytes;
  {
    // The block moves 5 pixels a frame: each later image holds its old and
    // new place, 10 x 5, and draws over the ground with the one table.
    const GifBlocks gif(files["a block over a ground"]);
    ASSERT_TRUE(gif);
    ASSERT_NE(gif->SColorMap, nullptr);
    EXPECT_EQ(gif->SavedImages[0].ImageDesc.Width, 40);
    for (int i = 1; i < gif->ImageCount; ++i) {
      const GifImageDesc& d = gif->SavedImages[i].ImageDesc;
      EXPECT_EQ(d.Width, 10) << i;
      EXPECT_EQ(d.Height, 5) << i;
      EXPECT_EQ(d.ColorMap, nullptr) << i;
    }
  }
  {
    // Over nothing, each frame is cleared away to show nothing again.
    const GifBlocks gif(files["a block over nothing"]);
    ASSERT_TRUE(gif);
    for (int i = 0; i + 1 < gif->ImageCount; ++i) EXPECT_EQ(gif.Control(i).DisposalMode, DISPOSE_BACKGROUND) << i;
  }
  {
    // The first frame's colours make the shared table; the second carries its own.
    const GifBlocks gif(files["palettes that do not fit one"]);
    ASSERT_TRUE(gif);
    ASSERT_NE(gif->SColorMap, nullptr);
    EXPECT_EQ(gif->SavedImages[1].ImageDesc.ColorMap != nullptr, true);
    EXPECT_EQ(gif->SavedImages[2].ImageDesc.ColorMap, nullptr);
  }
  {
    // A frame that changes nothing is one pixel left as it is.
    const GifBlocks gif(files["the same frame"]);
    ASSERT_TRUE(gif);
    for (int i = 1; i < gif->ImageCount; ++i) {
      EXPECT_EQ(gif->SavedImages[i].ImageDesc.Width * gif->SavedImages[i].ImageDesc.Height, 1) << i;
      EXPECT_EQ(gif.Control(i).DelayTime, i == 3 ? 3 : i % 2) << i;
    }
  }
}

TEST(AnimatedGifWriter, PlaysAsOftenAsAsked) {
  const TestAnimation a = LosslessAnimations()[0];
  for (const auto& [plays, loops] : {std::pair{0, 0}, std::pair{1, -1}, std::pair{2, 1}, std::pair{70000, 65535}}) {
    AnimatedGifOptions options;
    options.playCount = plays;
    const Written written = Write(a, options);
    const GifBlocks gif(written.bytes);
    ASSERT_TRUE(gif) << plays;
    EXPECT_EQ(gif.LoopCount(), loops) << plays;
  }
}

TEST(AnimatedGifWriter, TheOriginalIsWrittenWhereTheNewFileWouldBeNoSmaller) {
  const TestAnimation a = LosslessAnimations()[0];
  const Written own = Write(a, AnimatedGifOptions{});
  ASSERT_FALSE(own.problem);
  // An original as small as the new file is written instead; a larger one is not.
  const Written same = Write(a, AnimatedGifOptions{}, own.bytes);
  EXPECT_TRUE(same.original);
  EXPECT_EQ(same.bytes, own.bytes);
  EXPECT_EQ(same.images, static_cast<long long>(a.frames.size()));
  Bytes larger = own.bytes;
  larger.insert(larger.end() - 1, {0x21, 0xFE, 0x02, 'h', 'i', 0x00});  // a comment
  const Written smaller = Write(a, AnimatedGifOptions{}, larger);
  EXPECT_FALSE(smaller.original);
  EXPECT_EQ(smaller.bytes, own.bytes);

  // 256 colours in a frame and a pixel among them to make transparent: no
  // palette holds them all, so the frame loses colours and the original
  // stands for it.
  const TestAnimation crowded = Animation("crowded", 16, 17, {5, 5}, [](int f, int x, int y) {
    return f == 1 && y == 16 && x == 0 ? kClear : y == 16 ? Rgb(0, 0, 77) : Rgb(x * 16, y * 16, 77);
  });
  const Bytes original(40, 'G');
  const Written exact = Write(crowded, AnimatedGifOptions{}, original);
  EXPECT_TRUE(exact.original);
  EXPECT_EQ(exact.bytes, original);
  // Without one, the frame keeps 255 of its colours.
  const Written near = Write(crowded, AnimatedGifOptions{});
  ASSERT_FALSE(near.problem) << ProblemText(near.problem);
  const Shown shown = Decode(near.bytes);
  ASSERT_EQ(shown.frames.size(), 2u);
  int differing = 0;
  for (std::size_t i = 0; i < shown.frames[1].size(); ++i)
    differing += shown.frames[1][i] != crowded.frames[1].pixels[i];
  EXPECT_GT(differing, 0);
  EXPECT_LT(differing, 8);
}

TEST(AnimatedGifWriter, LossyFramesStayCloseAndThoseThatChangeNothingFold) {
  // A gradient of 1024 colours; the second frame differs by one step in
  // each channel, the third moves a bar.
  const TestAnimation a = Animation("gradient", 64, 48, {10, 20, 30}, [](int f, int x, int y) {
    if (f == 2 && x >= 20 && x < 30) return Rgb(250, 250, 250);
    return Rgb(x * 4 + (f == 1), y * 5 + (f == 1), (x + y) % 32);
  });
  for (const int quality : {100, 80, 40}) {
    AnimatedGifOptions options;
    options.lossless = false;
    options.quality = quality;
    const Written written = Write(a, options);
    ASSERT_FALSE(written.problem) << quality;
    const Shown shown = Decode(written.bytes);
    // At 100 every change is a frame; below, a change of one step is none.
    const std::vector<int> delays = quality == 100 ? std::vector<int>{10, 20, 30} : std::vector<int>{30, 30};
    EXPECT_EQ(shown.delays, delays) << quality;
    EXPECT_EQ(written.images, static_cast<long long>(delays.size())) << quality;
    double squared = 0;
    std::size_t count = 0;
    for (std::size_t f = 0; f < shown.frames.size(); ++f) {
      const auto& given = a.frames[quality == 100 ? f : f * 2].pixels;
      for (std::size_t i = 0; i < given.size(); ++i, ++count)
        for (int shift : {0, 8, 16}) {
          const double d = static_cast<double>(given[i] >> shift & 0xFF) - (shown.frames[f][i] >> shift & 0xFF);
          squared += d * d;
        }
    }
    const double psnr = 10 * std::log10(255.0 * 255.0 * 3 * static_cast<double>(count) / squared);
    EXPECT_GT(psnr, quality == 40 ? 28 : 33) << quality;
  }
}

TEST(AnimatedGifWriter, AClipsGrainDoesNotShimmerWhereTheToleranceFollowsNoise) {
  // A gradient under grain of up to 3 steps that differs in every frame, as
  // a camera's does, and a bar that moves: following the grain, far fewer
  // pixels of the still ground change from one shown frame to the next, and
  // the picture stays as close.
  const auto grain = [](int f, int x, int y) {
    const std::uint32_t h = static_cast<std::uint32_t>(x * 7919 + y * 104729 + f * 15485863) * 2654435761u;
    return static_cast<int>(h >> 29) - 3;
  };
  const auto bar = [](int f, int x) { return x >= 8 * f && x < 8 * f + 6; };
  const TestAnimation a = Animation("grain", 64, 48, {4, 4, 4, 4, 4, 4}, [&](int f, int x, int y) {
    if (bar(f, x)) return Rgb(250, 250, 250);
    return Rgb(x * 3 + 20 + grain(f, x, y), y * 4 + 20 + grain(f, y, x), 90 + grain(f, x + y, x));
  });
  long long shimmer[2] = {};
  for (const bool follows : {false, true}) {
    AnimatedGifOptions options;
    options.lossless = false;
    options.tolerance = 1;
    options.toleranceFollowsNoise = follows;
    const Written written = Write(a, options);
    ASSERT_FALSE(written.problem) << follows;
    const Shown shown = Decode(written.bytes);
    ASSERT_EQ(shown.frames.size(), a.frames.size()) << follows;
    double squared = 0;
    std::size_t count = 0;
    for (std::size_t f = 0; f < shown.frames.size(); ++f)
      for (std::size_t i = 0; i < shown.frames[f].size(); ++i, ++count) {
        const int x = static_cast<int>(i % 64);
        if (f > 0 && !bar(int(f), x) && !bar(int(f) - 1, x) && shown.frames[f][i] != shown.frames[f - 1][i])
          ++shimmer[follows];
        for (int shift : {0, 8, 16}) {
          const double d =
              static_cast<double>(a.frames[f].pixels[i] >> shift & 0xFF) - (shown.frames[f][i] >> shift & 0xFF);
          squared += d * d;
        }
      }
    EXPECT_GT(10 * std::log10(255.0 * 255.0 * 3 * static_cast<double>(count) / squared), 36) << follows;
  }
  EXPECT_LT(shimmer[1] * 10, shimmer[0] * 8) << shimmer[0] << " " << shimmer[1];
}

TEST(AnimatedGifWriter, FramesFoldedPastTheLongestDelayGoOnInImagesThatChangeNothing) {
  // Lossy, the second frame folds into the first, together longer than a
  // delay can say; the third clears what they showed.
  TestAnimation a = Animation("long", 6, 4, {40000, 40000, 7}, [](int f, int x, int) {
    return f == 2 ? (x < 3 ? kClear : Rgb(0, 0, 200)) : Rgb(100 + f, 50, 50);
  });
  AnimatedGifOptions options;
  options.lossless = false;
  options.quality = 70;
  const Written written = Write(a, options);
  ASSERT_FALSE(written.problem) << ProblemText(written.problem);
  const Shown shown = Decode(written.bytes);
  EXPECT_EQ(shown.delays, (std::vector<int>{65535, 80000 - 65535, 7}));
  ASSERT_EQ(shown.frames.size(), 3u);
  EXPECT_EQ(shown.frames[1], shown.frames[0]);
  EXPECT_EQ(shown.frames[2], a.frames[2].pixels);
}

TEST(AnimatedGifWriter, TheSameFramesGiveTheSameBytesOnAnyNumberOfThreads) {
  for (const TestAnimation& a : LosslessAnimations()) {
    AnimatedGifOptions one, four;
    four.threads = 4;
    EXPECT_EQ(Write(a, one).bytes, Write(a, four).bytes) << a.name;
  }
}

TEST(AnimatedGifWriter, RefusesWhatAGifCannotHold) {
  EXPECT_TRUE(AnimatedGifWriter::SizeRefusal(65536, 1));
  EXPECT_TRUE(AnimatedGifWriter::SizeRefusal(0, 1));
  EXPECT_FALSE(AnimatedGifWriter::SizeRefusal(65535, 1));
  const testing::TempDir dir;
  AnimatedGifWriter writer;
  AnimatedGifOptions options;
  options.spoolFolder = dir.Path();
  ASSERT_FALSE(writer.Open(dir / "out.gif", 4, 4, options));
  const std::vector<std::uint32_t> small(9, Rgb(1, 2, 3));
  EXPECT_TRUE(writer.Add(GifFramePixels{reinterpret_cast<const std::uint8_t*>(small.data()), 12, 3, 3}, 0));
  // Nothing closed, nothing written.
  EXPECT_TRUE(writer.Close(0));
  EXPECT_FALSE(fs::exists(dir / "out.gif"));
}

TEST(AnimatedGifWriter, APlayCountIsSetInTheGifItselfAndNothingElseChanges) {
  // One 1 x 1 image after the screen's two-colour table, with or without a
  // NETSCAPE block before it.
  const Bytes head = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0, 0, 0, 255, 255, 255};
  const Bytes image = {0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x44, 0x01, 0, 0x3B};
  Bytes zeroWide = image, wideCode = image, offScreen = image;
  zeroWide[5] = 0;
  wideCode[10] = 9;
  offScreen[1] = 1;
  const auto loopBlock = [](int repeats) {
    return Bytes{
        0x21, 0xFF, 11, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 3, 1, static_cast<std::uint8_t>(repeats),
        0,    0};
  };
  const auto join = [](std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
  };
  struct Case {
    Bytes gif;
    int playCount;
    Bytes expected;  // empty: refused
  };
  const Case cases[] = {
      {join({head, image}), 3, join({head, loopBlock(2), image})},
      {join({head, loopBlock(0), image}), 1, join({head, image})},
      {join({head, loopBlock(0), image}), 0, join({head, loopBlock(0), image})},
      {join({head, loopBlock(5), image}), 2, join({head, loopBlock(1), image})},
      {Bytes(head.begin(), head.end() - 3), 0, {}},                  // ends in its colour table
      {join({head, Bytes(image.begin(), image.end() - 3)}), 0, {}},  // no trailer
      {join({head, zeroWide}), 0, {}},                               // an image without pixels
      {join({head, wideCode}), 0, {}},                               // codes of more than 12 bits
      {join({head, offScreen}), 0, {}},                              // an image beside the screen
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WithPlayCount(c.gif, c.playCount), c.expected);
    EXPECT_EQ(IsPlainGif(c.gif), !c.expected.empty());
  }
}

}  // namespace
}  // namespace reelmill
