#pragma once
// giflib as the reference for the animated GIF writer's LZW coder: the
// image data it codes for indices (the minimum code size byte, the codes in
// sub-blocks and the terminator), and the indices it decodes from such data.

#include <cstdint>
#include <span>
#include <vector>

namespace reelmill::testing {

// Codes `indices` (every value below 2^codeSize, codeSize 2 to 8) into
// `out`, which is emptied first. False when giflib fails or an index does
// not fit the code size.
bool EncodeGifImageData(std::span<const std::uint8_t> indices, int width, int height, int codeSize,
                        std::vector<std::uint8_t>& out);

// The indices giflib decodes from `data` (as EncodeGifImageData gives it)
// for an image of `width` x `height`; empty when it refuses them.
std::vector<std::uint8_t> DecodeGifImageData(std::span<const std::uint8_t> data, int width, int height);

}  // namespace reelmill::testing
