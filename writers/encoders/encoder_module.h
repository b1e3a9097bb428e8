#pragma once
// The encoders (and readers) that need FFmpeg's libraries or libavif live in a module of
// their own, reelmill-encoders.so, which the engine loads the first time an
// output needs one (engine/encoder_loader.h): with their codecs they are
// over a hundred libraries. A run that writes AVI, SWF, WebP or image
// sequences never loads them, and starts in milliseconds.
// This header is all the engine sees of the module: plain options structs
// and one small interface, nothing of the libraries.

#include <memory>
#include <string>

#include "imaging/animation_reader.h"
#include "imaging/problem.h"
#include "writers/avif/animated_avif_writer.h"
#include "writers/video/encoded_video_writer.h"
#include "writers/video/video_frame.h"

namespace reelmill {

// One output file being encoded: frames in time order, then Close, which
// puts the file in place. Destroyed before Close, it leaves nothing.
class FrameEncoder {
 public:
  virtual ~FrameEncoder() = default;
  virtual Problem Add(const VideoFrame& frame) = 0;
  virtual Problem Close() = 0;
};

// Raised whenever the table below changes, so an engine never calls a
// module built for another.
inline constexpr int kEncoderModuleVersion = 4;

struct EncoderModule {
  int version;
  // Opens `path` for frames of `width` x `height`; null with `problem` set
  // when it cannot.
  std::unique_ptr<FrameEncoder> (*openVideo)(const std::string& path, int width, int height,
                                             const EncodedVideoOptions& options, Problem& problem);
  // Why frames of this size cannot be written at all; no problem when they can.
  Problem (*videoSizeRefusal)(VideoFormat format, int width, int height);
  // Whether VP9 frames of this size can keep an alpha plane.
  bool (*videoAlphaFits)(int width, int height);
  // Opens `path` for an animated AVIF, as openVideo.
  std::unique_ptr<FrameEncoder> (*openAvif)(const std::string& path, int width, int height,
                                            const AnimatedAvifOptions& options, Problem& problem);
  // Readers of an AVIF and of a clip, PNG or APNG in `data`, which must
  // outlive them; null with `problem` set when they cannot read it.
  using OpenReader = std::unique_ptr<AnimationReader> (*)(std::span<const std::uint8_t> data,
                                                          std::uint64_t maxDecodedBytes, Problem& problem);
  OpenReader openAvifReader;
  OpenReader openVideoReader;
};

}  // namespace reelmill

// The module's one entry point.
extern "C" const reelmill::EncoderModule* ReelmillEncoderModule();
