#pragma once
// An input as every road of the program reads it: the file held in memory,
// what it announces before any frame is decoded (the frames, how often it
// plays, the window's display times) and its frames composited one at a
// time, so memory stays at a few frames whatever the length of the
// animation. A GIF is walked and decoded by the program's own decoder; a
// WebP, PNG, AVIF or clip by its library's reader (imaging/animation_reader.h).
// Conversions and the preview read them alike.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/source/frame_timing.h"
#include "imaging/animation_reader.h"
#include "imaging/pixel_image.h"
#include "imaging/problem.h"

namespace reelmill {

class GifFrameCursor;

// What the walk of a GIF's blocks says before any frame is decoded, and the
// display times the window's recording gives its frames.
// The blocks are walked when first asked about, so a conversion that needs
// none of this pays nothing for it.
class FrameTimeline {
 public:
  // The frames the blocks announce (at least 1).
  int Announced() const;
  // How many times browsers play it: the loop count plus the first play; 0
  // for ever; 1 without a loop block.
  int PlayCount() const;

  // The window's display time of frame `index` (50 ms at least): what the
  // walk describes until Settle() says otherwise.
  int WindowMs(int index) const;
  // Once the decoder has given all its `images`, of which a pass took
  // `frames` (a still counts twice): where the walk cannot vouch for its
  // table (damage, frames it left out), the times become those of every
  // frame decoded on its own, as the window's frame table takes them. True
  // when the times of those frames changed.
  bool Settle(int images, int frames);
  // The window's time of the first `frames` frames as decoding each of them
  // on its own gives it: whether a pass found too long by the walk's times
  // is too long for certain.
  long long CheckedWindowMs(int frames) const;
  // Whether the frames carry a GIF's delays in hundredths, which an
  // animated GIF of the whole input keeps as they are.
  bool HasGifDelays() const { return !fixed_; }

 private:
  friend class FrameSource;
  void Reset(std::span<const std::uint8_t> data);
  // Another input's times, known from its container.
  void Fix(const AnimationFacts& facts);
  void Walk() const;

  std::span<const std::uint8_t> data_;
  mutable bool walked_ = false;
  mutable int announced_ = 1;
  mutable int playCount_ = 1;
  mutable std::vector<int> windowMs_;  // by the table; frames past it show one step
  mutable int graphicBlocks_ = 0;
  mutable int framesLeftOut_ = 0;
  bool checked_ = false;  // the times come from decoding each frame on its own
  bool fixed_ = false;    // not a GIF: the times are the container's
};

class FrameSource {
 public:
  // The decoder never holds more than `maxDecodedBytes` of canvases.
  explicit FrameSource(std::uint64_t maxDecodedBytes);
  ~FrameSource();
  FrameSource(const FrameSource&) = delete;
  FrameSource& operator=(const FrameSource&) = delete;

  // Reads `path` whole; why it cannot be read otherwise. Whether it is an
  // animation at all the decoder or the reader says (Next, Ending).
  Problem Open(const std::string& path);
  // The same for bytes already in memory, which must outlive the source.
  void OpenBytes(std::span<const std::uint8_t> data);
  // What the file's first bytes say it is.
  AnimationContainer Container() const { return container_; }
  // The size of the frames, once known without decoding one: a reader's
  // from its container; 0 x 0 for a GIF, whose screen the plan reads.
  int ReaderWidth() const { return reader_ ? reader_->Facts().width : 0; }
  int ReaderHeight() const { return reader_ ? reader_->Facts().height : 0; }
  // A reader's frames' mean time as its container gives them (ms); 0 for a GIF.
  double ReaderMeanFrameMs() const;

  std::span<const std::uint8_t> Data() const { return data_; }
  FrameTimeline& Timeline() { return timeline_; }
  const FrameTimeline& Timeline() const { return timeline_; }

  // The next frame, valid until the next call, with how long it shows;
  // null after the last one.
  const PixelImage* Next(FrameDelay* delay);
  // True once the input turned out to hold one image: a GIF's shown as one
  // 8-bit picture (known from its first frame on), another's one frame.
  bool Still() const { return still_; }
  int Delivered() const { return delivered_; }
  // Whether the decoder has given its last frame (or refused the file).
  bool Finished() const;
  // No frame at all: Ending() says why.
  bool Refused() const;
  // Why the file was refused or what ended its frames early; no problem
  // when every frame came out.
  Problem Ending() const;
  // The frames start again from the first.
  void Rewind();
  // Whether any frame shows a pixel that is not opaque: a quick pass of
  // another decoder over the file, nothing kept, this one's place unmoved.
  bool ShowsTransparency() const;

 private:
  void OpenReader();

  std::uint64_t maxDecodedBytes_;
  std::vector<std::uint8_t> bytes_;
  std::span<const std::uint8_t> data_;
  FrameTimeline timeline_;
  AnimationContainer container_ = AnimationContainer::Unknown;
  std::unique_ptr<GifFrameCursor> cursor_;
  std::unique_ptr<AnimationReader> reader_;
  Problem readerRefusal_;  // why no reader could be opened
  PixelImage readerFrame_;
  int delivered_ = 0;
  bool still_ = false;
};

// The reader of a file that is not a GIF, by its first bytes; null with
// `problem` set when it cannot be read (the libraries of AVIF and clips
// are loaded here, the first time they are needed).
std::unique_ptr<AnimationReader> OpenAnimationReader(std::span<const std::uint8_t> data, std::uint64_t maxDecodedBytes,
                                                     Problem& problem);

}  // namespace reelmill
