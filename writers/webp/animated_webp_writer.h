#pragma once
// Animated WebP through libwebp's WebPAnimEncoder, as its own GIF converter
// writes them: lossless unless a quality is asked, transparency kept, each
// frame with its own duration, the GIF's loop count. The file takes the
// target's name only once complete.

#include <atomic>
#include <memory>
#include <string>

#include "imaging/problem.h"
#include "writers/video/video_frame.h"

namespace reelmill {

struct AnimatedWebpOptions {
  int quality = -1;   // -1: lossless; 0 to 100: lossy at that quality
  int loopCount = 0;  // how many times it plays; 0: for ever
  int method = 4;     // libwebp's effort, 0 (fast) to 6 (small)
  int threads = 1;    // >1: libwebp may use a thread of its own per frame
  // Once set, Close stops before it assembles the file and writes nothing.
  const std::atomic<bool>* cancel = nullptr;
};

class AnimatedWebpWriter {
 public:
  static constexpr int kMaxSide = 16383;

  AnimatedWebpWriter();
  ~AnimatedWebpWriter();
  AnimatedWebpWriter(const AnimatedWebpWriter&) = delete;
  AnimatedWebpWriter& operator=(const AnimatedWebpWriter&) = delete;

  static Problem SizeRefusal(int width, int height);

  Problem Open(const std::string& path, int width, int height, const AnimatedWebpOptions& options);
  // Frames come in time order, each of the size given to Open; after a
  // failure, every later call says that failure again.
  Problem Add(const VideoFrame& frame);
  // Assembles the animation and puts the file in place.
  Problem Close();

 private:
  // Keeps `problem` as the answer to every later call, dropping the animation.
  Problem Fail(Problem problem);

  struct State;
  std::unique_ptr<State> state_;
  Problem failure_;  // the first failure, said again by later calls
};

}  // namespace reelmill
