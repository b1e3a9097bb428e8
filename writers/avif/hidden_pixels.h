#pragma once
// The colour of a pixel nobody sees (alpha 0) is free to choose, and AV1
// pays for it: where a shape meets its transparent ground the encoder codes
// the edge between the shape's colours and the colour the transparency
// stores (black, mostly), then hides it; 4:2:0 chroma at a visible edge
// averages in the hidden colour too. A spinner in one colour on black pays
// for an edge all round it, where one in the spinner's colour pays none.
// On the first frame that shows both, the fill weighs the edges as they
// are against the edges in the average colour of the visible pixels along
// them, and where that average takes most of the edges away, fills every
// hidden pixel of every frame with it: a colour that stays put costs
// nothing again from frame to frame. Visible pixels and every alpha stay
// as they are.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace reelmill {

class HiddenPixelFill {
 public:
  // `bgra` holds `height` rows of `width` BGRA pixels, `stride` bytes apart.
  void Fill(std::uint8_t* bgra, int width, int height, std::size_t stride);

 private:
  void Decide(const std::uint8_t* bgra, int width, int height, std::size_t stride);

  bool decided_ = false;
  std::optional<std::array<std::uint8_t, 3>> colour_;  // none: the colours as stored
};

}  // namespace reelmill
