#pragma once
// Animated and still WebP in, through libwebp's demuxer and its animation
// decoder, which composites each frame over the ones before it.

#include <cstdint>
#include <memory>
#include <span>

#include "imaging/animation_reader.h"

namespace reelmill {

// Null with `problem` set when `data` (which must outlive the reader) is no
// WebP libwebp takes, or its canvases would not fit `maxDecodedBytes`.
std::unique_ptr<AnimationReader> OpenWebpAnimation(std::span<const std::uint8_t> data, std::uint64_t maxDecodedBytes,
                                                   Problem& problem);

}  // namespace reelmill
