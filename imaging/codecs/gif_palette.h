#pragma once
// Turning true-colour pixels into at most 256 palette entries for the GIF
// encoder: an exact palette when the picture holds few enough colours,
// otherwise one chosen by libimagequant with dithering.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "imaging/codecs/gif_compositor.h"

namespace reelmill {

// Colours in the order they are first met, each with its index: an
// open-addressing map of 1024 slots, so it keeps probes short for up to a
// few hundred colours (a palette's 256 and one more, to see it overflow).
class GifColorSet {
 public:
  GifColorSet() { Clear(); }
  void Clear() {
    used_.fill(false);
    order_.clear();
  }
  // The index of `key`, added when new and fewer than `limit` are held; -1
  // when not.
  int Find(std::uint32_t key, int limit) {
    std::size_t slot = (key * 0x9E3779B1u) >> (32 - kSlotBits);
    while (used_[slot]) {
      if (keys_[slot] == key) return indices_[slot];
      slot = (slot + 1) & (kSlots - 1);
    }
    if (static_cast<int>(order_.size()) >= std::min(limit, kMostColors)) return -1;
    used_[slot] = true;
    keys_[slot] = key;
    indices_[slot] = static_cast<std::uint16_t>(order_.size());
    order_.push_back(key);
    return indices_[slot];
  }
  int Size() const { return static_cast<int>(order_.size()); }
  const std::vector<std::uint32_t>& Colors() const { return order_; }

 private:
  static constexpr int kSlotBits = 10;
  static constexpr std::size_t kSlots = std::size_t{1} << kSlotBits;
  static constexpr int kMostColors = 512;  // half the slots, so a probe always ends
  std::array<std::uint32_t, kSlots> keys_{};
  std::array<std::uint16_t, kSlots> indices_{};
  std::array<bool, kSlots> used_{};
  std::vector<std::uint32_t> order_;
};

// One picture as the GIF encoder takes it.
struct GifIndexedImage {
  int width = 0;
  int height = 0;
  std::vector<GifColor> colors;       // 1 to 256 entries
  int transparentIndex = -1;          // -1: none
  std::vector<std::uint8_t> indices;  // width * height, top row first
};

// Pixels as red, green, blue, alpha bytes, top row first, whose alpha is
// either 0 (transparent) or 255.
struct RgbaPixels {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> bytes;
};

// Pixels whose alpha is below this count as transparent in a GIF.
inline constexpr std::uint8_t kGifAlphaThreshold = 128;

// The palette of every distinct colour, in order of first appearance, when
// there are at most 256 (all transparent pixels share one entry); nullopt
// when there are more.
std::optional<GifIndexedImage> ExactPalette(const RgbaPixels& pixels);

// A palette of at most 256 entries chosen by libimagequant, pixels remapped
// with dithering; transparent pixels keep one entry of their own. nullopt
// when the library fails.
std::optional<GifIndexedImage> QuantizedPalette(const RgbaPixels& pixels);

}  // namespace reelmill
