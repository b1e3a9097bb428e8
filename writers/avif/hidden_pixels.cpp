#include "writers/avif/hidden_pixels.h"

#include <cstdlib>
#include <utility>

namespace reelmill {

namespace {

using Colour = std::array<int, 3>;

// Edges in brightness cost AV1 most: chroma has a quarter of the samples.
int Distance(const std::uint8_t* a, const Colour& b) {
  return std::abs(29 * (a[0] - b[0]) + 150 * (a[1] - b[1]) + 77 * (a[2] - b[2]));
}

}  // namespace

void HiddenPixelFill::Decide(const std::uint8_t* bgra, int width, int height, std::size_t stride) {
  const auto at = [&](int x, int y) { return bgra + static_cast<std::size_t>(y) * stride + x * std::size_t{4}; };
  // Calls `edge(shown, hidden)` for each visible pixel beside a hidden one.
  const auto forEachEdge = [&](auto edge) {
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        const std::uint8_t* p = at(x, y);
        if (p[3] == 0) continue;
        for (const auto& [dx, dy] : {std::pair{1, 0}, {-1, 0}, {0, 1}, {0, -1}}) {
          if (x + dx < 0 || x + dx >= width || y + dy < 0 || y + dy >= height) continue;
          const std::uint8_t* q = at(x + dx, y + dy);
          if (q[3] == 0) edge(p, q);
        }
      }
  };
  std::array<long long, 3> sum{};
  long long count = 0;
  forEachEdge([&](const std::uint8_t* shown, const std::uint8_t*) {
    for (int c = 0; c < 3; ++c) sum[c] += shown[c];
    ++count;
  });
  if (count == 0) return;  // all shown or all hidden: nothing to weigh yet
  decided_ = true;
  Colour average{};
  for (int c = 0; c < 3; ++c) average[c] = static_cast<int>((sum[c] + count / 2) / count);
  long long asStored = 0, filled = 0;
  forEachEdge([&](const std::uint8_t* shown, const std::uint8_t* hidden) {
    asStored += Distance(shown, {hidden[0], hidden[1], hidden[2]});
    filled += Distance(shown, average);
  });
  // Only where the shape's edge is mostly one colour (a spinner, a glyph):
  // against edges of many colours the average is no cheaper to code than
  // black, whatever their distances say (a many-coloured logo came out
  // larger filled at half the distance).
  if (filled * 4 < asStored)
    colour_ = {static_cast<std::uint8_t>(average[0]), static_cast<std::uint8_t>(average[1]),
               static_cast<std::uint8_t>(average[2])};
}

void HiddenPixelFill::Fill(std::uint8_t* bgra, int width, int height, std::size_t stride) {
  if (width <= 0 || height <= 0) return;
  if (!decided_) Decide(bgra, width, height, stride);
  if (!colour_) return;
  for (int y = 0; y < height; ++y) {
    std::uint8_t* row = bgra + static_cast<std::size_t>(y) * stride;
    for (std::uint8_t* p = row; p < row + width * std::size_t{4}; p += 4)
      if (p[3] == 0) {
        p[0] = (*colour_)[0];
        p[1] = (*colour_)[1];
        p[2] = (*colour_)[2];
      }
  }
}

}  // namespace reelmill
