#pragma once
// Animated AVIF through libavif: an AV1 image sequence, each frame for its
// own duration (a millisecond timescale), the last one included; 4:2:0 at
// any size, BT.601 matrix in full range, sRGB transfer, BT.709 primaries,
// said in the file's nclx; an alpha plane only when asked. A one-frame
// output is a still AVIF. libavif writes no repetition count, so browsers
// play such a file for ever. libavif builds the whole file in memory; it
// takes the target's name only once complete.

#include <atomic>
#include <memory>
#include <string>

#include "imaging/problem.h"
#include "writers/video/video_frame.h"

namespace reelmill {

// The AV1 encoders libavif can drive. Files are written with libaom, the
// only one that takes every size (SVT-AV1 wants even sides of 64 and more,
// rav1e sides of 16 and more); the others stay for the benchmark that
// chose it (bench/convert/compare_avif_codecs.sh).
enum class AvifCodec { Aom, Svt, Rav1e };

struct AnimatedAvifOptions {
  // AV1's quantizer, 1 (best) to 63 (worst), as libaom's crf; never 0,
  // which would be lossless.
  int quantizer = 0;
  int speed = 0;       // libavif's 0 (slowest, smallest) to 10 (fastest)
  bool alpha = false;  // keep transparency as an alpha plane
  int threads = 1;     // threads the encoder may use
  AvifCodec codec = AvifCodec::Aom;
  // Once set, Add and Close stop (the encoder's finish cannot be
  // interrupted, so Close looks before it) and write nothing.
  const std::atomic<bool>* cancel = nullptr;
};

class AnimatedAvifWriter {
 public:
  // libaom 3.6 takes frames up to 65536 a side, but beyond AV1's level 6
  // (16384 x 8704 and 35651584 pixels in all) it writes frames no decoder
  // takes; libavif's readers refuse beyond 32768 a side anyway.
  static constexpr int kMaxWidth = 16384;
  static constexpr int kMaxHeight = 8704;
  static constexpr long long kMaxPixels = 8192LL * 4352;
  // libavif's readers (browsers among them) refuse sequences of more frames
  // than 12 hours at 60 per second.
  static constexpr long long kMaxFrames = 12LL * 3600 * 60;
  // Quantizer and speed when none is asked, chosen on real GIFs
  // (bench/convert/compare_avif_codecs.sh).
  static constexpr int kDefaultQuantizer = 30;
  static constexpr int kDefaultSpeed = 6;

  AnimatedAvifWriter();
  ~AnimatedAvifWriter();  // an unfinished file is removed
  AnimatedAvifWriter(const AnimatedAvifWriter&) = delete;
  AnimatedAvifWriter& operator=(const AnimatedAvifWriter&) = delete;

  // Why frames of `width` x `height` cannot be written with `codec`, before
  // any work; no problem when they can.
  static Problem SizeRefusal(int width, int height, AvifCodec codec = AvifCodec::Aom);

  Problem Open(const std::string& path, int width, int height, const AnimatedAvifOptions& options);
  // Frames come in time order, each of the size given to Open, with their
  // durations.
  Problem Add(const VideoFrame& frame);
  // Encodes the last frame, assembles the file and puts it in place.
  Problem Close();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace reelmill
