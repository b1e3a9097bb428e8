#pragma once
// Animated and still AVIF in, through libavif (AV1 decoded by dav1d or
// libaom, whichever libavif was built with).

#include <cstdint>
#include <memory>
#include <span>

#include "imaging/animation_reader.h"

namespace reelmill {

// Null with `problem` set when `data` (which must outlive the reader) is no
// AVIF libavif takes, or its frames would not fit `maxDecodedBytes`.
std::unique_ptr<AnimationReader> OpenAvifAnimation(std::span<const std::uint8_t> data, std::uint64_t maxDecodedBytes,
                                                   Problem& problem);

}  // namespace reelmill
