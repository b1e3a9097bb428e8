#pragma once
// Where a conversion's frames go: one sink per family of output kinds, all
// behind the same few calls, made by the maker its kind's row names. The
// frame source and the timing stage before it decide which frames show and
// for how long; a sink only writes what it is given, and never knows which
// stages ran. A sink writes aside only (StagedOutput): putting its files in
// place is the pipeline's, once it knows the conversion was not stopped.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "imaging/problem.h"

namespace reelmill {

class FrameSource;
class PixelImage;
class StagedOutput;
struct ConversionJob;
struct ConversionTarget;

// What a sink learns when it opens, from the source and the timing stage.
struct SinkFormat {
  int frameWidth = 0;  // of the frames Add is given
  int frameHeight = 0;
  // The unit of every start, duration and end: output frames at a rate of
  // fps / fpsDivisor (AVI and SWF), or milliseconds when fps is 0.
  int fps = 0;
  int fpsDivisor = 1;
  // Frames come at a constant rate and the last one ends where Close says,
  // with the GIF's play, rather than after its whole frame time.
  bool lastEndsAtEnd = false;
  int playCount = 1;   // how often browsers play the GIF; 0: for ever
  bool still = false;  // the GIF is one picture
  // Some frame shows a pixel that is not opaque; known only when the sink
  // asked for it (NeedsTransparencyKnown).
  bool transparency = false;
};

class OutputSink {
 public:
  // An output that was not closed leaves nothing behind, and the file that
  // was there before stays as it was.
  virtual ~OutputSink() = default;

  // Whether Open needs SinkFormat::transparency, which costs a pass of the
  // decoder before the first frame.
  virtual bool NeedsTransparencyKnown() const { return false; }
  virtual Problem Open(const SinkFormat& format) = 0;
  // `frame` shows from `start` for `duration` (the format's unit); frames
  // come in the order of their starts.
  virtual Problem Add(const PixelImage& frame, long long start, long long duration) = 0;
  // The output ends at `end` and is complete, still aside.
  virtual Problem Close(long long end) = 0;
  // The frames of the output once closed (a sequence's files, a video's
  // frames), for the report.
  virtual long long Frames() const = 0;
  // What the output could not keep of what was asked, once closed.
  struct Notes {
    std::vector<std::string> warnings;
    bool lossy = false;  // an output meant to be lossless is not
  };
  virtual Notes Closed() const { return {}; }
};

// What a sink is made with.
struct SinkRequest {
  const ConversionJob& job;
  const ConversionTarget& target;  // the names its files take once in place
  // Where a one-file kind writes: a file aside, reserved in `staging`.
  const std::string& file;
  // Where a sequence reserves its files aside, one per frame.
  StagedOutput& staging;
  const FrameSource& source;  // the GIF, which an animated GIF may copy
};

// The makers the kinds' rows name.
std::unique_ptr<OutputSink> MakeJpegMovieSink(const SinkRequest& request);
std::unique_ptr<OutputSink> MakeSequenceSink(const SinkRequest& request);
std::unique_ptr<OutputSink> MakeEncodedSink(const SinkRequest& request);
std::unique_ptr<OutputSink> MakeAnimatedGifSink(const SinkRequest& request);

}  // namespace reelmill
