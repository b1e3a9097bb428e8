#include "writers/avif/hidden_pixels.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

namespace reelmill {
namespace {

using Pixel = std::array<std::uint8_t, 4>;  // B, G, R, A
constexpr Pixel kGround{0, 0, 0, 0};        // a GIF's transparency as composited

// A 4 x 4 frame of ground with `shown` set at the given places.
std::vector<std::uint8_t> Frame(const std::vector<std::pair<int, Pixel>>& shown) {
  std::vector<std::uint8_t> frame;
  for (int i = 0; i < 16; ++i) frame.insert(frame.end(), kGround.begin(), kGround.end());
  for (const auto& [at, pixel] : shown) std::copy(pixel.begin(), pixel.end(), frame.begin() + at * 4);
  return frame;
}

Pixel At(const std::vector<std::uint8_t>& frame, int at) {
  return {frame[at * 4], frame[at * 4 + 1], frame[at * 4 + 2], frame[at * 4 + 3]};
}

// A shape of one colour gives the ground its colour, in every frame after;
// a shape of many colours leaves the ground as stored. Visible pixels and
// every alpha stay as they were.
TEST(HiddenPixelFill, AOneColourShapeLendsTheGroundItsColourAndManyColoursLeaveItAlone) {
  const Pixel blue{200, 20, 10, 255};
  HiddenPixelFill fill;
  std::vector<std::uint8_t> first = Frame({{5, blue}, {6, blue}, {9, blue}, {10, blue}});
  const std::vector<std::uint8_t> shownFirst = first;
  fill.Fill(first.data(), 4, 4, 16);
  for (int i = 0; i < 16; ++i) {
    const Pixel expected = At(shownFirst, i)[3] != 0 ? blue : Pixel{200, 20, 10, 0};
    EXPECT_EQ(At(first, i), expected) << "pixel " << i;
  }
  // A later frame with other pixels hidden takes the same colour.
  std::vector<std::uint8_t> later = Frame({{0, blue}});
  fill.Fill(later.data(), 4, 4, 16);
  EXPECT_EQ(At(later, 0), blue);
  for (int i = 1; i < 16; ++i) EXPECT_EQ(At(later, i), (Pixel{200, 20, 10, 0})) << "pixel " << i;

  HiddenPixelFill many;
  std::vector<std::uint8_t> logo =
      Frame({{5, {0, 0, 255, 255}}, {6, {0, 255, 0, 255}}, {9, {255, 0, 0, 255}}, {10, {255, 255, 255, 255}}});
  const std::vector<std::uint8_t> stored = logo;
  many.Fill(logo.data(), 4, 4, 16);
  EXPECT_EQ(logo, stored);
}

}  // namespace
}  // namespace reelmill
