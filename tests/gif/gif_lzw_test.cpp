// Our LZW loop against giflib: on data that keeps to the format it gives
// giflib's rows; on anything else it stops, and the reader then gives
// exactly what giflib gives once JudgeGifLzw has judged the codes by our
// rules, rows and errors alike (GifPixelDecoding::LibraryOnly). Where those
// rules call data damage that giflib alone decodes, and for code sizes giflib
// refuses, the two part on purpose: the tests at the end say where and why.
// And the table of damaged strings: which frame each one ends the file at.

#include <gif_lib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "imaging/codecs/gif_decoder.h"
#include "imaging/codecs/gif_lzw.h"
#include "imaging/codecs/gif_reader.h"
#include "tests/gif/gif_test_util.h"

namespace reelmill {
namespace {

using testing::Pattern;
using testing::Ramp;

// Every image's rows and the error at the end, as the reader delivers them.
std::string ReadAll(const std::vector<std::uint8_t>& bytes, GifPixelDecoding decoding) {
  GifReader reader(bytes, decoding);
  std::string out;
  if (!reader.Open()) return GifErrorName(reader.Error());
  GifImageHeader image;
  while (reader.NextImage(image)) {
    std::vector<std::uint8_t> row(static_cast<std::size_t>(image.rect.width));
    for (int y = 0; y < (image.rect.Empty() ? 0 : image.rect.height); ++y) {
      if (!reader.ReadRow(row)) break;
      out.append(row.begin(), row.end());
    }
    out += '|';
  }
  return out + GifErrorName(reader.Error());
}

void ExpectSameAsGiflib(const std::vector<std::uint8_t>& bytes, const std::string& what) {
  EXPECT_EQ(ReadAll(bytes, GifPixelDecoding::Fast), ReadAll(bytes, GifPixelDecoding::LibraryOnly)) << what;
}

// `codes` packed at the widths a decoder reads them (as giflib's counters
// change them), in sub-blocks of `blockSize`, without the terminator.
std::vector<std::uint8_t> PackCodes(int minimumCodeSize, const std::vector<int>& codes, int blockSize = 255) {
  std::vector<std::uint8_t> packed;
  const int clear = 1 << minimumCodeSize;
  int running = clear + 2, bits = minimumCodeSize + 1, max1 = 1 << bits, count = 0;
  std::uint64_t acc = 0;
  for (int code : codes) {
    acc |= std::uint64_t(code) << count;
    for (count += bits; count >= 8; count -= 8, acc >>= 8) packed.push_back(std::uint8_t(acc));
    if (code == clear) {
      running = clear + 2, bits = minimumCodeSize + 1, max1 = 1 << bits;
    } else if (running < 4097 && ++running > max1 && bits < 12) {
      max1 <<= 1, ++bits;
    }
  }
  if (count > 0) packed.push_back(std::uint8_t(acc));
  std::vector<std::uint8_t> blocks;
  for (std::size_t at = 0; at < packed.size(); at += std::size_t(blockSize)) {
    const std::size_t n = std::min(packed.size() - at, std::size_t(blockSize));
    blocks.push_back(std::uint8_t(n));
    blocks.insert(blocks.end(), packed.begin() + long(at), packed.begin() + long(at + n));
  }
  return blocks;
}

// The header, screen descriptor and a global table of up to 256 greys.
std::vector<std::uint8_t> Screen(int minimumCodeSize, int width, int height) {
  const int tableBits = std::min(minimumCodeSize, 8);
  std::vector<std::uint8_t> out{'G',
                                'I',
                                'F',
                                '8',
                                '9',
                                'a',
                                std::uint8_t(width),
                                std::uint8_t(width >> 8),
                                std::uint8_t(height),
                                std::uint8_t(height >> 8),
                                std::uint8_t(0x80 | (tableBits - 1)),
                                0,
                                0};
  for (int i = 0; i < 1 << tableBits; ++i) out.insert(out.end(), {std::uint8_t(i), std::uint8_t(i), std::uint8_t(i)});
  return out;
}

// An image descriptor covering the screen and the minimum code size byte.
void AppendDescriptor(std::vector<std::uint8_t>& out, int minimumCodeSize, int width, int height) {
  out.insert(out.end(), {0x2C, 0, 0, 0, 0, std::uint8_t(width), std::uint8_t(width >> 8), std::uint8_t(height),
                         std::uint8_t(height >> 8), 0, std::uint8_t(minimumCodeSize)});
}

// A one-image GIF of `width` x `height` whose data is `codes` in sub-blocks
// of `blockSize`, then `tail` (normally the terminator) and the trailer.
struct HandMade {
  std::vector<std::uint8_t> bytes;
  std::size_t dataAt = 0;
};

HandMade Build(int minimumCodeSize, const std::vector<int>& codes, int width, int height, int blockSize = 255,
               std::vector<std::uint8_t> tail = {0x00, 0x3B}) {
  HandMade made{Screen(minimumCodeSize, width, height), 0};
  AppendDescriptor(made.bytes, minimumCodeSize, width, height);
  made.dataAt = made.bytes.size();
  const std::vector<std::uint8_t> blocks = PackCodes(minimumCodeSize, codes, blockSize);
  made.bytes.insert(made.bytes.end(), blocks.begin(), blocks.end());
  made.bytes.insert(made.bytes.end(), tail.begin(), tail.end());
  return made;
}

// Rows of the hand-made GIF by our loop alone: how many it gave before it
// stopped, and what they held.
std::pair<int, std::string> OwnRows(const HandMade& made, int minimumCodeSize, int width, int height) {
  GifLzwDecoder decoder;
  decoder.Start(made.bytes, made.dataAt, minimumCodeSize, std::uint64_t(width) * std::uint64_t(height));
  std::string rows;
  std::vector<std::uint8_t> row(static_cast<std::size_t>(width));
  for (int y = 0; y < height; ++y) {
    if (!decoder.ReadRow(row)) return {y, rows};
    rows.append(row.begin(), row.end());
  }
  return {height, rows};
}

std::vector<int> Literals(int count, int colors) {
  std::vector<int> codes;
  for (int i = 0; i < count; ++i) codes.push_back((i * 7 + i / 5) % colors);
  return codes;
}

struct Case {
  std::string name;
  int minimumCodeSize;
  std::vector<int> codes;
  int width, height;
  bool keepsToTheFormat;  // our loop decodes every row
  int blockSize = 255;
  std::vector<std::uint8_t> tail = {0x00, 0x3B};
  bool emptyBlockAfterTheFirst = false;
};

std::vector<Case> Cases() {
  std::vector<Case> cases;
  // 4090 literals fill the table without a clear; later codes stay 12 bits
  // wide and define nothing (a deferred clear), then a clear starts over.
  std::vector<int> full = Literals(4100, 4);
  full.insert(full.end(), {4095, 4094, 4, 1, 2, 6, 5});
  cases.push_back({"full table, deferred clear", 2, full, 4100 + 2 + 2 + 1 + 1 + 2, 1, true});
  // A run: each code names the entry it defines.
  cases.push_back({"run of one colour", 3, {8, 5, 10, 11, 12, 13, 9}, 1 + 2 + 3 + 4 + 5, 1, true});
  cases.push_back({"strings across rows", 3, {8, 1, 2, 10, 11, 12, 13, 14, 9}, 4, 4, true});
  cases.push_back({"no end code after the pixels", 2, {4, 1, 2, 3, 0}, 4, 1, true});
  // Our rules: superfluous pixels are damage, found before the first row.
  cases.push_back({"codes after the last pixel", 2, {4, 1, 2, 3, 0, 7, 7, 5}, 4, 1, false});
  cases.push_back({"a string past the last pixel", 2, {4, 1, 2, 6, 5}, 3, 1, false});
  cases.push_back({"zero bits padding the last byte, no end code", 2, {4, 1, 2, 3}, 3, 1, true});
  cases.push_back({"a clear code after the last pixel", 2, {4, 1, 2, 3, 0, 4, 5}, 4, 1, true});
  cases.push_back({"code size 9", 9, {512, 300 % 256, 7, 514, 513}, 4, 1, true});
  cases.push_back({"code size 9, a pixel index above 255", 9, {512, 300, 513}, 1, 1, false});
  cases.push_back({"extra sub-blocks after the pixels",
                   2,
                   {4, 1, 2, 3, 0, 5},
                   4,
                   1,
                   true,
                   255,
                   {0x02, 0xAB, 0xCD, 0x01, 0xFF, 0x00, 0x3B}});
  cases.push_back({"one-byte sub-blocks", 3, Literals(40, 8), 40, 1, true, 1});
  cases.push_back({"end code before the last pixel", 2, {4, 1, 2, 5, 3}, 5, 1, false});
  cases.push_back({"a code not yet defined", 2, {4, 1, 2, 3, 0, 1, 15, 0}, 7, 1, false});
  cases.push_back({"the next entry right after a clear", 2, {4, 6, 1, 1}, 3, 1, false});
  cases.push_back({"an entry right after a clear", 2, {4, 1, 2, 4, 6, 0}, 5, 1, false});
  cases.push_back({"data ends before the pixels", 2, {4, 1, 2}, 5, 1, false});
  cases.push_back({"no terminator after the pixels", 2, {4, 1, 2, 3, 0, 5}, 4, 1, false, 255, {}});
  cases.push_back({"a sub-block cut short", 2, {4, 1, 2, 3, 0, 5}, 4, 1, false, 255, {0x09, 0x01}});
  cases.push_back(
      {"an empty sub-block before the last pixel", 2, {4, 1, 2, 3, 0, 5}, 4, 1, false, 1, {0x00, 0x3B}, true});
  cases.push_back({"minimum code size 1", 1, {2, 1, 0, 1, 3}, 3, 1, false});
  return cases;
}

TEST(GifLzw, OwnLoopGivesGiflibsRowsAndStopsWhereTheDataLeavesTheFormat) {
  for (const Case& c : Cases()) {
    HandMade made = Build(c.minimumCodeSize, c.codes, c.width, c.height, c.blockSize, c.tail);
    if (c.emptyBlockAfterTheFirst)
      made.bytes.insert(made.bytes.begin() + long(made.dataAt + 1 + made.bytes[made.dataAt]), 0);
    const auto [rows, pixels] = OwnRows(made, c.minimumCodeSize, c.width, c.height);
    EXPECT_EQ(rows == c.height, c.keepsToTheFormat) << c.name << ": stopped at row " << rows;
    ExpectSameAsGiflib(made.bytes, c.name);
    if (c.keepsToTheFormat) {
      const std::string library = ReadAll(made.bytes, GifPixelDecoding::LibraryOnly);
      EXPECT_EQ(library.substr(0, pixels.size()), pixels) << c.name;
    }
  }
}

// Real encoder output: noise fills the table and clears it; runs make long
// strings; interlacing, a local table and code sizes that change from image
// to image.
std::vector<std::uint8_t> EncodedSample() {
  testing::TestGif gif{160, 90, Ramp(256, 3), 0, {}};
  gif.images.push_back({{0, 0, 160, 90}, Pattern(160, 90, 256, 1), {}, false, true, 0, 5, -1});
  std::vector<std::uint8_t> runs(80 * 60);
  for (std::size_t i = 0; i < runs.size(); ++i) runs[i] = std::uint8_t(i / 700);
  gif.images.push_back({{10, 5, 80, 60}, runs, {}, true, true, 1, 5, 2});
  gif.images.push_back({{3, 3, 33, 21}, Pattern(33, 21, 4, 7), Ramp(4, 9), false, true, 2, 5, -1});
  // A wide code size after a narrow one: the narrow one's strings sit where
  // the wide one's single pixels go.
  gif.images.push_back({{0, 0, 60, 40}, Pattern(60, 40, 256, 8), {}, false, true, 1, 5, -1});
  return testing::EncodeGif(gif);
}

TEST(GifLzw, ReaderMatchesGiflibOnEveryCutAndFlipOfAnEncodedFile) {
  const std::vector<std::uint8_t> gif = EncodedSample();
  ExpectSameAsGiflib(gif, "whole");
  ASSERT_NE(ReadAll(gif, GifPixelDecoding::Fast).find("|no error"), std::string::npos);
  for (std::size_t cut = 0; cut < gif.size(); cut += 7) {
    ExpectSameAsGiflib({gif.begin(), gif.begin() + long(cut)}, "cut at " + std::to_string(cut));
  }
  std::uint32_t state = 12345;
  for (int flip = 0; flip < 600; ++flip) {
    state = state * 1664525u + 1013904223u;
    std::vector<std::uint8_t> damaged = gif;
    damaged[state % damaged.size()] ^= std::uint8_t(1u << ((state >> 24) % 8));
    ExpectSameAsGiflib(damaged, "flip " + std::to_string(flip));
  }
}

// A table of byte strings: one image's codes, damaged or not by our rules,
// set into a three-image animation of images of `width` x 1 whose other
// images are clean. Damage ends the frames at its image: the frames before
// it stay, it is the problem's frame, and a file damaged in its first image
// has no complete image and is refused. `frame` is -1 for strings that are
// not damage; they sit in the middle image.
struct DamageCase {
  std::string name;
  int minimumCodeSize;
  std::vector<int> codes;
  int width;
  int frame;
  int blockSize = 255;
  bool giflibFindsIt = false;  // giflib alone stops on it with an error too
};

std::vector<DamageCase> DamageCases() {
  // Code size 11, as max-codes.gif of the GIF test suite: 2047 literals fill
  // the table to 4095 entries; later codes stay 12 bits wide and define
  // nothing until a clear code (which never comes).
  std::vector<int> wide{2048};
  for (int i = 0; i < 2047; ++i) wide.push_back(i % 16);
  wide.insert(wide.end(), {4095, 2050, 3000, 7, 2049});
  // The same at code size 2: 4090 literals fill the table.
  std::vector<int> full = Literals(4100, 4);
  full.insert(full.end(), {4095, 4094, 4, 1, 2, 6, 5});
  return {
      {"a code above the next free entry", 2, {4, 1, 7, 0, 0, 5}, 4, 1},
      {"the next free entry right after a clear", 2, {4, 6, 1, 1, 5}, 3, 0, 255, true},
      {"an entry of the table before a clear, used after it", 2, {4, 1, 2, 4, 6, 0, 5}, 5, 2, 255, true},
      {"a string running past the last pixel", 2, {4, 1, 2, 6, 5}, 3, 1},
      {"a code after the last pixel", 2, {4, 1, 2, 3, 0, 7, 5}, 4, 2},
      {"a code after the last pixel and a clear", 2, {4, 1, 2, 3, 0, 4, 1, 5}, 4, 1},
      {"codes after the last pixel, no end code", 2, {4, 1, 2, 3, 0, 1, 2}, 4, 0},
      {"a code 1 where zero bits would pad the last byte", 2, {4, 1, 2, 3, 1}, 3, 1},
      {"a pixel index above 255 (code size 9)", 9, {512, 300, 513}, 1, 1},
      {"code size 11, a code above the next free entry", 11, {2048, 1, 2051, 2049}, 2, 2},
      {"no end code after the last pixel", 2, {4, 1, 2, 3, 0}, 4, -1},
      {"zero bits pad the last byte, no end code", 2, {4, 1, 2, 3}, 3, -1},
      {"a clear code after the last pixel", 2, {4, 1, 2, 3, 0, 4, 5}, 4, -1},
      {"data after the end code", 2, {4, 1, 2, 3, 0, 5, 1, 2, 3, 1}, 4, -1},
      {"sub-blocks of 7 bytes, the last one shorter", 3, Literals(100, 8), 100, -1, 7},
      {"a full table and no clear code", 2, full, 4100 + 2 + 2 + 1 + 1 + 2, -1},
      {"code size 11, a full table and no clear code", 11, wide, 2047 + 2 + 2 + 2 + 1, -1},
  };
}

// The animation of DamageCase: the case's image at `at`, clean images of
// code size 2 elsewhere.
std::vector<std::uint8_t> Animation(const DamageCase& c, int at) {
  std::vector<std::uint8_t> out = Screen(8, c.width, 1);
  std::vector<int> clean{4};
  for (int x = 0; x < c.width; ++x) clean.push_back(x % 4);
  clean.push_back(5);
  for (int image = 0; image < 3; ++image) {
    const bool theCase = image == at;
    const int codeSize = theCase ? c.minimumCodeSize : 2;
    AppendDescriptor(out, codeSize, c.width, 1);
    const std::vector<std::uint8_t> blocks = PackCodes(codeSize, theCase ? c.codes : clean, c.blockSize);
    out.insert(out.end(), blocks.begin(), blocks.end());
    out.push_back(0x00);
  }
  out.push_back(0x3B);
  return out;
}

TEST(GifLzw, DamageEndsTheFramesAtTheDamagedImage) {
  for (const DamageCase& c : DamageCases()) {
    const int at = c.frame >= 0 ? c.frame : 1;
    const std::vector<std::uint8_t> bytes = Animation(c, at);
    GifDecoder decoder(std::uint64_t{1} << 30);
    GifDecoder::Result result;
    const bool decoded = decoder.Decode(bytes, result);
    if (c.frame < 0) {
      EXPECT_TRUE(decoded) << c.name;
      EXPECT_EQ(result.frames.size(), 3u) << c.name;
      EXPECT_FALSE(decoder.Ending()) << c.name << ": " << ProblemText(decoder.Ending());
    } else {
      EXPECT_EQ(decoded, c.frame > 0) << c.name;
      EXPECT_EQ(result.frames.size(), std::size_t(c.frame)) << c.name;
      EXPECT_EQ(decoder.Ending().code, ProblemCode::BadData) << c.name;
      EXPECT_EQ(decoder.Ending().frame, c.frame) << c.name;
    }
    // Both readers find it, at that image and before its first row.
    for (const GifPixelDecoding decoding : {GifPixelDecoding::Fast, GifPixelDecoding::LibraryOnly}) {
      const std::string all = ReadAll(bytes, decoding);
      const std::string error = all.substr(all.rfind('|') + 1);
      const auto images = std::size_t(std::count(all.begin(), all.end(), '|'));
      const std::size_t whole = c.frame < 0 ? 3 : std::size_t(c.frame);
      EXPECT_EQ(error, c.frame < 0 ? "no error" : "corrupt GIF data") << c.name;
      EXPECT_EQ(images, c.frame < 0 ? 3 : whole + 1) << c.name;
      EXPECT_EQ(all.size(), std::size_t(c.width) * whole + images + error.size())
          << c.name << ": rows of the damaged image";
    }
  }
}

// Code size 11 decodes to its pixels: a literal is a pixel, each entry of the
// full table the two literals that made it.
TEST(GifLzw, CodeSize11DecodesWithAFullTable) {
  const DamageCase c = DamageCases().back();
  const HandMade made = Build(11, c.codes, c.width, 1);
  std::vector<std::uint8_t> want;
  for (int i = 0; i < 2047; ++i) want.push_back(std::uint8_t(i % 16));
  for (const int entry : {4095, 2050, 3000}) {
    const int first = entry - 2050;
    want.insert(want.end(), {want[std::size_t(first)], want[std::size_t(first + 1)]});
  }
  want.push_back(7);
  GifDecoder decoder(std::uint64_t{1} << 30);
  GifDecoder::Result result;
  ASSERT_TRUE(decoder.Decode(made.bytes, result));
  ASSERT_EQ(result.frames.size(), 1u);
  const PixelImage& frame = *result.frames[0];
  EXPECT_EQ(std::vector<std::uint8_t>(frame.Row(0), frame.Row(0) + frame.Width()), want);
}

// An image above GifLzwDecoder::kMaxPixels goes to giflib, judged first:
// 2897 x 1449 pixels as one run of a colour (a literal, then each code the
// entry it defines, each string one pixel longer), then an end code, one
// code too many, or a code past the table.
TEST(GifLzw, ImagesTooLargeForOurLoopAreJudgedBeforeGiflibDecodesThem) {
  constexpr int kWidth = 2897, kHeight = 1449;
  static_assert(std::uint64_t{kWidth} * kHeight > GifLzwDecoder::kMaxPixels);
  std::vector<int> run{4, 3};
  for (int code = 6; code < 6 + kWidth - 1; ++code) run.push_back(code);
  const auto build = [&](std::vector<int> last) {
    std::vector<int> codes = run;
    codes.pop_back();
    codes.insert(codes.end(), last.begin(), last.end());
    return Build(2, codes, kWidth, kHeight).bytes;
  };
  const auto read = [](const std::vector<std::uint8_t>& bytes, GifPixelDecoding decoding) {
    GifReader reader(bytes, decoding);
    GifImageHeader image;
    if (!reader.Open() || !reader.NextImage(image)) return -1;
    std::vector<std::uint8_t> row(kWidth);
    for (int y = 0; y < kHeight; ++y)
      if (!reader.ReadRow(row) || std::count(row.begin(), row.end(), 3) != kWidth) return y;
    return kHeight;
  };
  const int last = run.back();
  for (const GifPixelDecoding decoding : {GifPixelDecoding::Fast, GifPixelDecoding::LibraryOnly}) {
    EXPECT_EQ(read(build({last, 5}), decoding), kHeight);
    EXPECT_EQ(read(build({last, 4, 5}), decoding), kHeight) << "a clear code after the last pixel";
    EXPECT_EQ(read(build({last, 3, 5}), decoding), 0) << "superfluous pixels";
    EXPECT_EQ(read(build({4000, 5}), decoding), 0) << "a code past the table";
  }
}

// giflib alone: every image's rows, or "error" where it gives up.
std::string GiflibAlone(const std::vector<std::uint8_t>& bytes) {
  struct Source {
    const std::vector<std::uint8_t>* bytes;
    std::size_t at = 0;
  } source{&bytes};
  const auto read = [](GifFileType* gif, GifByteType* to, int length) {
    auto* in = static_cast<Source*>(gif->UserData);
    const std::size_t count = std::min(std::size_t(length), in->bytes->size() - in->at);
    std::memcpy(to, in->bytes->data() + in->at, count);
    in->at += count;
    return int(count);
  };
  int error = 0;
  GifFileType* gif = DGifOpen(&source, read, &error);
  if (gif == nullptr) return "error";
  const bool ok = DGifSlurp(gif) == GIF_OK;
  std::string rows;
  for (int i = 0; ok && i < gif->ImageCount; ++i) {
    const SavedImage& image = gif->SavedImages[i];
    rows.append(image.RasterBits, image.RasterBits + image.ImageDesc.Width * image.ImageDesc.Height);
    rows += '|';
  }
  DGifCloseFile(gif, &error);
  return ok ? rows : "error";
}

// Where our rules and giflib part. giflib decodes a code above the next free
// entry as some string of its table (it stops only on an entry a clear code
// emptied) and reads no code after the last pixel, so most damaged strings of
// the table decode under it into a picture, wrong from the damage on; we call
// them damage. giflib refuses code sizes above 8, which the format allows:
// those we decode.
TEST(GifLzw, GiflibAlonePartsFromUsWhereOurRulesSayDamageAndAboveCodeSize8) {
  for (const DamageCase& c : DamageCases()) {
    const HandMade made = Build(c.minimumCodeSize, c.codes, c.width, 1, c.blockSize);
    const std::string ours = ReadAll(made.bytes, GifPixelDecoding::Fast);
    EXPECT_EQ(ours.substr(ours.rfind('|') + 1), c.frame < 0 ? "no error" : "corrupt GIF data") << c.name;
    const std::string giflib = GiflibAlone(made.bytes);
    if (c.minimumCodeSize > 8) {
      EXPECT_EQ(giflib, "error") << c.name;
    } else if (c.frame >= 0) {
      EXPECT_EQ(giflib == "error", c.giflibFindsIt) << c.name;
    } else {
      EXPECT_EQ(giflib + "no error", ours) << c.name;
    }
  }
}

}  // namespace
}  // namespace reelmill
