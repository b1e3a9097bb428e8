/*
 * Tests for `ScaleImage` and `ToTrueColour` on `PixelImage`. `Filled` makes a solid image with
 * bytes in blue, green, red order, plus alpha at 32 bits. Each test then paints a pattern whose
 * scaled result can be predicted: uniform colour, split halves, checkerboards, a transparent half,
 * 16-bit masks. Tolerances allow for filter rounding.
 */
#include "engine/source/scale_image.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>

namespace reelmill {
namespace {

PixelImage Filled(int width, int height, int bits, std::uint8_t b, std::uint8_t g, std::uint8_t r,
                  std::uint8_t a = 255) {
  PixelImage image;
  EXPECT_TRUE(image.Create(width, height, bits));
  // Only a 32-bit image gets the alpha byte. A 24-bit pixel is three bytes.
  const int bytes = bits / 8;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      std::uint8_t* p = image.PixelAddress(x, y);
      p[0] = b;
      p[1] = g;
      p[2] = r;
      if (bytes == 4) p[3] = a;
    }
  return image;
}

TEST(ScaleImage, AUniformImageStaysUniformAtTheNewSize) {
  for (int bits : {24, 32}) {
    PixelImage image = Filled(10, 8, bits, 30, 120, 200);
    // The position is set away from zero to show that scaling keeps it.
    image.SetPosition(3, 4);
    ScaleImage(image, 25, 13);
    ASSERT_EQ(image.Width(), 25);
    ASSERT_EQ(image.Height(), 13);
    ASSERT_EQ(image.BitCount(), bits);
    EXPECT_EQ(image.PosX(), 3);
    for (int y = 0; y < 13; ++y)
      for (int x = 0; x < 25; ++x) {
        const std::uint8_t* p = image.PixelAddress(x, y);
        ASSERT_NEAR(p[0], 30, 1) << x << "," << y;
        ASSERT_NEAR(p[1], 120, 1);
        ASSERT_NEAR(p[2], 200, 1);
        if (bits == 32) {
          ASSERT_EQ(p[3], 255);
        }
      }
  }
}

TEST(ScaleImage, KeepsTopAndBottomWhereTheyWere) {
  // Top half red, bottom half blue; rows are stored bottom-up.
  PixelImage image = Filled(8, 8, 24, 0, 0, 255);
  for (int y = 4; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      std::uint8_t* p = image.PixelAddress(x, y);
      p[0] = 255;
      p[2] = 0;
    }
  // Doubling puts output row 1 inside the first source half and row 14 inside the second. Both are
  // far enough from the seam that filtering across it cannot reach them, so the checks only catch
  // a flipped image.
  ScaleImage(image, 16, 16);
  EXPECT_GT(image.PixelAddress(8, 1)[2], 240);  // still red at the top
  EXPECT_LT(image.PixelAddress(8, 1)[0], 15);
  EXPECT_GT(image.PixelAddress(8, 14)[0], 240);  // still blue at the bottom
  EXPECT_LT(image.PixelAddress(8, 14)[2], 15);
}

TEST(ScaleImage, ShrinkingAveragesFinePatterns) {
  PixelImage image = Filled(64, 64, 24, 0, 0, 0);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x)
      if ((x + y) % 2) std::fill_n(image.PixelAddress(x, y), 3, std::uint8_t{255});
  ScaleImage(image, 8, 8);
  // Each output pixel covers an 8 by 8 block that is half black and half white, which averages to
  // about 128. Only the interior pixels are checked.
  for (int y = 1; y < 7; ++y)
    for (int x = 1; x < 7; ++x) EXPECT_NEAR(image.PixelAddress(x, y)[1], 128, 12);
  // Reductions past what one filter step can hold (a 60000-pixel GIF row to
  // a thumbnail) still average.
  for (const auto& [width, height, toWidth, toHeight] :
       {std::array{60000, 1, 1, 1}, std::array{40000, 3, 7, 3}, std::array{3, 50000, 3, 2}}) {
    PixelImage strip = Filled(width, height, 32, 0, 0, 0);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        if ((x + y) % 2) std::fill_n(strip.PixelAddress(x, y), 3, std::uint8_t{255});
    // A 60000 to 1 reduction in one axis, like the 40000 to 7 and 50000 to 2 cases, must still
    // average the whole span.
    ScaleImage(strip, toWidth, toHeight);
    ASSERT_EQ(strip.Width(), toWidth);
    ASSERT_EQ(strip.Height(), toHeight);
    EXPECT_NEAR(strip.PixelAddress(0, 0)[1], 128, 12) << width << "x" << height;
  }
}

TEST(ScaleImage, TransparentPixelsDoNotBleedTheirColour) {
  // Left half opaque green, right half fully transparent "red".
  PixelImage image = Filled(8, 4, 32, 0, 255, 0, 255);
  for (int y = 0; y < 4; ++y)
    for (int x = 4; x < 8; ++x) {
      std::uint8_t* p = image.PixelAddress(x, y);
      p[0] = 0, p[1] = 0, p[2] = 255, p[3] = 0;
    }
  // The output pixel at x 8 lies on the seam between the green and transparent halves.
  ScaleImage(image, 16, 8);
  const std::uint8_t* edge = image.PixelAddress(8, 4);  // where the halves meet
  ASSERT_GT(edge[3], 0);
  // Colour is weighted by alpha, so the invisible red adds nothing even though the blended pixel
  // is partly opaque.
  EXPECT_LT(edge[2], 20);  // no red from the transparent side
  EXPECT_GT(edge[1], 200);
}

// An 8-bit palette image, a zero target width and an empty image are each expected to come back
// unchanged.
TEST(ScaleImage, LeavesPaletteImagesAndBadTargetsAlone) {
  PixelImage palette;
  ASSERT_TRUE(palette.Create(5, 5, 8));
  ScaleImage(palette, 50, 50);
  EXPECT_EQ(palette.Width(), 5);
  PixelImage image = Filled(5, 5, 24, 1, 2, 3);
  ScaleImage(image, 0, 10);
  EXPECT_EQ(image.Width(), 5);
  PixelImage empty;
  ScaleImage(empty, 10, 10);
  EXPECT_TRUE(empty.IsEmpty());
}

TEST(ScaleImage, SixteenBitImagesKeepTheirMasks) {
  ImageDescriptor d;
  d.header.size = 40;
  d.header.width = 4;
  d.header.height = 4;
  d.header.planes = 1;
  d.header.bitCount = 16;
  // Bit-field compression with 5-6-5 masks: red in the top 5 bits, green in the middle 6, blue in
  // the low 5.
  d.header.compression = kCompressionBitFields;
  d.redMask = 0xF800;
  d.greenMask = 0x07E0;
  d.blueMask = 0x001F;
  PixelImage image;
  ASSERT_TRUE(image.Create(d));
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) {
      // The pixel is stored little-endian, low byte first, so 0xE0 then 0x07 is the value 0x07E0.
      image.PixelAddress(x, y)[0] = 0xE0;  // pure green 0x07E0
      image.PixelAddress(x, y)[1] = 0x07;
    }
  // The image is uniform, so the scaled pixel must keep the exact 16-bit value and the masks must
  // stay the same.
  ScaleImage(image, 8, 8);
  ASSERT_EQ(image.Width(), 8);
  EXPECT_EQ(image.GreenMask(), 0x07E0u);
  EXPECT_EQ(image.PixelAddress(3, 3)[0], 0xE0);
  EXPECT_EQ(image.PixelAddress(3, 3)[1], 0x07);
}

TEST(ToTrueColour, AppliesThePaletteAndTheMasks) {
  PixelImage palette;
  ASSERT_TRUE(palette.Create(3, 1, 4));
  PaletteEntry red{0, 0, 255, 255};
  palette.SetPalette(5, 1, &red);
  // At 4 bits the high nibble is the first pixel, so 0x50 gives index 5 to pixel 0 and index 0 to
  // pixel 1.
  palette.Row(0)[0] = 0x50;  // pixel 0 -> index 5, pixel 1 -> index 0
  const PixelImage out = ToTrueColour(palette);
  ASSERT_EQ(out.BitCount(), 24);
  EXPECT_EQ(out.PixelAddress(0, 0)[2], 255);
  EXPECT_EQ(out.PixelAddress(0, 0)[0], 0);
  EXPECT_EQ(out.PixelAddress(1, 0)[2], 0);

  PixelImage five;
  ASSERT_TRUE(five.Create(1, 1, 16));  // 5-5-5
  // With no masks, 16 bits is read as 5-5-5, so 0x1F is the five blue bits all set, which widens
  // to 255.
  five.Row(0)[0] = 0x1F;               // full blue
  const PixelImage blue = ToTrueColour(five);
  EXPECT_EQ(blue.PixelAddress(0, 0)[0], 255);
  EXPECT_EQ(blue.PixelAddress(0, 0)[1], 0);
}

}  // namespace
}  // namespace reelmill
