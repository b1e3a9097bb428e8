#pragma once
// Between the frame source and a sink: which of the GIF's frames the output
// shows, from when and for how long, in the sink's unit. One stage per way
// of timing an output; the sink never knows which one ran.

#include <memory>

#include "engine/conversion_job.h"
#include "engine/source/frame_timing.h"
#include "engine/timing/play_window.h"
#include "imaging/problem.h"

namespace reelmill {

class FrameTimeline;
class OutputSink;
class PixelImage;

class TimingStage {
 public:
  virtual ~TimingStage() = default;
  // Output frames per second, Fps() / FpsDivisor(), when starts and
  // durations count output frames (AVI and SWF); 0 when they are milliseconds.
  virtual int Fps() const = 0;
  virtual int FpsDivisor() const { return 1; }
  // Hands the input's frame `index` (shown for `delay`; `still`: the
  // input's one picture) to `sink` as often as the output shows it.
  virtual Problem Push(const PixelImage& frame, int index, const FrameDelay& delay, bool still, OutputSink& sink) = 0;
  // Where the output ends after the frames pushed so far; it only grows.
  virtual long long End() const = 0;
  // Whether the times used so far come from the window's frame table, which
  // damage can change once the decoder has ended (FrameTimeline::Settle).
  virtual bool UsesWindowTable() const { return false; }
  // Frames pushed so far (a still counts as the stage takes it).
  virtual int FramesTaken() const = 0;
  // The part of the play the output shows and its pace; null when the
  // stage follows the window's steps instead.
  virtual const PlayWindow* Window() const { return nullptr; }
};

// The stage `job` asks for, reading the window's times from `timeline`.
std::unique_ptr<TimingStage> MakeTimingStage(const ConversionJob& job, const FrameTimeline& timeline);

}  // namespace reelmill
