#pragma once
// Clips in (MP4, MOV, WebM, MKV in H.264, HEVC, VP8, VP9 or AV1) and PNG and
// APNG, through FFmpeg's demuxers and decoders: each frame in the order it
// shows, scaled to the first frame's size, with the time the container
// gives it.

#include <cstdint>
#include <memory>
#include <span>

#include "imaging/animation_reader.h"

namespace reelmill {

// Null with `problem` set when `data` (which must outlive the reader) is no
// clip FFmpeg takes, holds no picture, or its frames would not fit
// `maxDecodedBytes`.
std::unique_ptr<AnimationReader> OpenVideoAnimation(std::span<const std::uint8_t> data, std::uint64_t maxDecodedBytes,
                                                    Problem& problem);

}  // namespace reelmill
