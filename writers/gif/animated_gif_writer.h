#pragma once
// One animated GIF from 32-bit frames, as small as the format allows: each
// frame is drawn over what the one before it left, as the rectangle that
// changed, with the pixels that did not change made transparent or kept
// where that codes shorter; a frame that has to make pixels transparent
// again has the one before it cleared. Frames whose colours fit one palette
// share the file's global table, the others carry their own, each coded at
// the fewest bits its indices need.
//
// Lossless by default: every frame shows exactly the pixels given. Lossy
// frames are quantised by libimagequant at a target quality, and pixels
// within a tolerance of what already shows are left as they are; frames
// that then change nothing are folded into the one before.
//
// Frames are reduced to their indices as they come and wait in an unnamed
// temporary file, so memory stays at a few frames whatever the length; the
// file is written once the palettes are known and takes the target's name
// only when complete.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "imaging/problem.h"

namespace reelmill {

struct AnimatedGifOptions {
  // How many times it plays: 0 for ever; 1 once, without a loop block; n
  // plays as a loop count of n - 1.
  int playCount = 0;
  bool lossless = true;
  // Lossy: libimagequant's target quality, 10 to 100; below 100 also less
  // dithering and a tolerance for pixels that hardly change.
  int quality = 100;
  // Lossy: a pixel that changed by at most this much in every channel is
  // left as it showed; -1 takes it from the quality, (100 - quality) / 5.
  int tolerance = -1;
  // Lossy: each frame's tolerance grows with its own grain, to three
  // quarters of the median change over the frame of the pixels that hardly
  // changed, so the grain of a clip does not pass for change, and motion,
  // which changes a part, is kept.
  bool toleranceFollowsNoise = false;
  // Frames coded at once when the file is written.
  int threads = 1;
  // Where the frames wait (the output's folder, so the disk it is written
  // to holds them); empty: the system's temporary folder.
  std::string spoolFolder;
  // Runs a batch of coding tasks and returns once every one has ended (the
  // program's one pool of threads); null: threads of the writer's own.
  std::function<void(std::span<const std::function<void()>> tasks)> runTasks;
  // Once set, Add and Close stop between frames and nothing is written.
  const std::atomic<bool>* cancel = nullptr;
  // How much of the coding at Close is done, in thousandths, as it goes.
  std::atomic<int>* codedPermille = nullptr;
};

// A frame as the writer takes it: 32-bit BGRA rows from the top; a pixel of
// alpha below 128 is transparent, any other opaque.
struct GifFramePixels {
  const std::uint8_t* pixels = nullptr;
  std::ptrdiff_t stride = 0;  // bytes from one row to the next (may be negative)
  int width = 0;
  int height = 0;
};

// `gif` as it is but for how often it plays (`playCount` plays, 0 for ever):
// its NETSCAPE block replaced, added after the global colour table, or
// removed for one play. Empty when the blocks do not walk to the trailer.
std::vector<std::uint8_t> WithPlayCount(std::span<const std::uint8_t> gif, int playCount);
// Whether every reader takes `gif` as it is, so it may stand for its own
// frames: its blocks walk to the trailer, its screen has pixels, and every
// image has pixels within the screen and a code size of 2 to 8.
bool IsPlainGif(std::span<const std::uint8_t> gif);

class AnimatedGifWriter {
 public:
  static constexpr int kMaxSide = 65535;

  AnimatedGifWriter();
  ~AnimatedGifWriter();
  AnimatedGifWriter(const AnimatedGifWriter&) = delete;
  AnimatedGifWriter& operator=(const AnimatedGifWriter&) = delete;

  static Problem SizeRefusal(int width, int height);

  Problem Open(const std::string& path, int width, int height, const AnimatedGifOptions& options);
  // A frame that shows from `startCentiseconds` (0 for the first; never less
  // than the frame before's) until the next frame's start.
  Problem Add(const GifFramePixels& frame, long long startCentiseconds);
  // The last frame ends at `endCentiseconds` and the file is written. When
  // `original` is given (a GIF that shows exactly these frames for these
  // times), it is written instead wherever the new file would not be
  // smaller, or could not show the frames exactly.
  Problem Close(long long endCentiseconds, std::span<const std::uint8_t> original = {});

  // Images in the file written (frames folded together count once); those of
  // the frames given when `original` was written.
  long long Images() const;
  bool WroteOriginal() const;
  // Whether a frame meant to be lossless held more colours than a GIF frame
  // can and was quantised.
  bool LostColours() const;

  // What the writer holds for frames of this size beside the frames it is
  // given: its canvases and a frame's reduction, for lossy frames with
  // libimagequant's working copies; and what each thread that codes frames
  // holds: a frame's indices, its codings and the coder's string tables.
  static std::uint64_t WorkingBytes(int width, int height, bool lossless);
  static std::uint64_t CodingBytes(int width, int height);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace reelmill
