#pragma once
// LZW coding of one GIF image that chooses its strings rather than taking
// the longest each time: a shorter string is coded where the string after it
// then reaches further, and a pixel that may be either of two indices (one
// that stays as it was: its colour, or transparent) takes the one that
// continues a string. The codes, their widths and the clear codes follow
// the rules every decoder knows (giflib's encoder keeps the same ones), so
// any GIF reader reads the result.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace reelmill {

// One image's indices: pixel i is `values[i]`, or where `either[i]` is
// non-zero, `transparent` instead if that codes shorter.
struct LzwPixels {
  std::span<const std::uint8_t> values;
  std::span<const std::uint8_t> either;  // empty: every pixel is its value
  int transparent = -1;
  // Lossy: by index, the other indices that may stand for it where its own
  // does not continue a string, the first that does taken (so nearest
  // first). Empty: every pixel is coded exactly.
  std::span<const std::vector<std::uint8_t>> near = {};
};

// The smallest minimum code size whose codes hold index `largest`: 2 to 8.
int CodeSizeFor(int largest);

enum class LzwEffort {
  // The longest string each time and a clear code whenever the table fills,
  // as giflib codes: the same bytes.
  Greedy,
  // A full table kept while that codes shorter than clearing it, and pixels
  // that may be either taking transparent where both continue or not: the
  // shorter.
  Quick,
  // Also shorter strings where the next then reaches further.
  Thorough,
};

// The image data (minimum code size byte, codes in sub-blocks, terminator)
// of `pixels` at `codeSize` (2 to 8) into `out`, emptied first. False when an
// index does not fit the code size, or when the data would be longer than
// `maxBytes`: a coding is abandoned as soon as it cannot be shorter than
// one already made. `chosen`, when given, gets the index each pixel was
// coded as.
bool EncodeLzwImage(const LzwPixels& pixels, int codeSize, LzwEffort effort, std::vector<std::uint8_t>& out,
                    std::vector<std::uint8_t>* chosen = nullptr, std::size_t maxBytes = SIZE_MAX);

}  // namespace reelmill
