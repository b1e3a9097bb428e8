#pragma once
// The image data of one GIF image, LZW-coded by giflib: the minimum code
// size byte, the codes in sub-blocks and the block terminator, as they follow
// an image descriptor (and its local colour table) in a file.

#include <cstdint>
#include <span>
#include <vector>

namespace reelmill {

// Codes `indices` (every value below 2^codeSize, codeSize 2 to 8) into
// `out`, which is emptied first. False when giflib fails or an index does
// not fit the code size.
bool EncodeGifImageData(std::span<const std::uint8_t> indices, int width, int height, int codeSize,
                        std::vector<std::uint8_t>& out);

// The smallest minimum code size whose codes hold index `largest`: 2 to 8.
int CodeSizeFor(int largest);

}  // namespace reelmill
