#include "engine/timing/timing_stage.h"

#include <algorithm>

#include "engine/source/frame_source.h"
#include "engine/source/frame_timing.h"
#include "engine/output_kind.h"
#include "engine/sinks/output_sink.h"
#include "engine/timing/play_window.h"

namespace reelmill {

namespace {

// A GIF's delays count hundredths of a second.
constexpr int kCentiseconds = 100;

// The shortest time a still shows in a video, as the window's steps.
constexpr int kShortestStillMs = 100;

// How long a frame plays in a browser; a still shows at least 100 ms
// where the output is timed by each frame's own time.
long long PlayedMs(const FrameDelay& delay, bool still) {
  return still ? std::max<long long>(kShortestStillMs, delay.playedMs) : delay.playedMs;
}

// Each frame for the time it plays in a browser (milliseconds).
class PlayedTiming final : public TimingStage {
 public:
  explicit PlayedTiming(const ConversionJob& job) : window_(job.cut, job.speed) {}
  int Fps() const override { return 0; }
  Problem Push(const PixelImage& frame, int index, const FrameDelay& delay, bool still, OutputSink& sink) override {
    const PlayWindow::Span span = window_.Place(index, PlayedMs(delay, still));
    if (span.Empty()) return {};
    const long long start = window_.Ms(span.start), end = window_.Ms(span.end);
    // What is left of a frame at the cut, or a frame sped up, can round to
    // no time at all: nobody would see it.
    if (end <= start) return {};
    return sink.Add(frame, start, end - start);
  }
  long long End() const override { return window_.Ms(window_.End()); }
  int FramesTaken() const override { return window_.Placed(); }
  const PlayWindow* Window() const override { return &window_; }

 private:
  PlayWindow window_;
};

// Output frame k shows what the GIF shows at k / rate, each output frame
// given on its own, in milliseconds; the output ends with the GIF's play.
class ResampledTiming final : public TimingStage {
 public:
  explicit ResampledTiming(const ConversionJob& job)
      : fps_(std::max(job.fps, 1)), divisor_(std::max(job.fpsDivisor, 1)), window_(job.cut, job.speed) {}
  int Fps() const override { return 0; }
  Problem Push(const PixelImage& frame, int index, const FrameDelay& delay, bool still, OutputSink& sink) override {
    const long long repeats = window_.FramesIn(window_.Place(index, PlayedMs(delay, still)), fps_, divisor_);
    for (long long k = 0; k < repeats; ++k, ++outputFrames_) {
      const long long start = StartMs(outputFrames_);
      if (Problem problem = sink.Add(frame, start, StartMs(outputFrames_ + 1) - start)) return problem;
    }
    return {};
  }
  long long End() const override { return window_.Ms(window_.End()); }
  int FramesTaken() const override { return window_.Placed(); }
  const PlayWindow* Window() const override { return &window_; }

 private:
  // Wide: a rate such as 999999998/999999999 has a divisor near a billion.
  long long StartMs(long long frame) const {
    return static_cast<long long>(static_cast<__int128>(frame) * 1000 * divisor_ / fps_);
  }

  const long long fps_;
  const long long divisor_;
  PlayWindow window_;
  long long outputFrames_ = 0;
};

// Output frame k shows what the GIF shows at k / rate, in output frames: a
// frame shown for several gets them at once, one too short to be caught
// none.
class RealTiming final : public TimingStage {
 public:
  RealTiming(int fps, int divisor, const ConversionJob& job)
      : fps_(std::max(fps, 1)), divisor_(std::max(divisor, 1)), window_(job.cut, job.speed) {}
  int Fps() const override { return fps_; }
  int FpsDivisor() const override { return divisor_; }
  Problem Push(const PixelImage& frame, int index, const FrameDelay& delay, bool, OutputSink& sink) override {
    const long long repeats = window_.FramesIn(window_.Place(index, delay.playedMs), fps_, divisor_);
    if (repeats == 0) return {};  // no output frame shows it: not worth encoding
    const long long start = outputFrames_;
    outputFrames_ += repeats;
    return sink.Add(frame, start, repeats);
  }
  long long End() const override { return outputFrames_; }
  int FramesTaken() const override { return window_.Placed(); }
  const PlayWindow* Window() const override { return &window_; }

 private:
  const int fps_;
  const int divisor_;
  PlayWindow window_;
  long long outputFrames_ = 0;
};

// As the window records: each frame at the 100-ms step it starts at, its
// steps counted whole (at least one), the output as long as the frames'
// display times together; a still is recorded twice. Frames that start past
// the end are not shown (frames shorter than a step).
class WindowTiming final : public TimingStage {
 public:
  WindowTiming(int fps, int divisor, const FrameTimeline& timeline)
      : fps_(std::max(fps, 1)), divisor_(std::max(divisor, 1)), timeline_(timeline) {}
  int Fps() const override { return fps_; }
  int FpsDivisor() const override { return divisor_; }
  Problem Push(const PixelImage& frame, int index, const FrameDelay&, bool still, OutputSink& sink) override {
    if (Problem problem = Record(frame, still ? 0 : index, sink)) return problem;
    return still ? Record(frame, 1, sink) : Problem{};
  }
  long long End() const override { return totalMs_ / kStepMs; }
  bool UsesWindowTable() const override { return true; }
  int FramesTaken() const override { return taken_; }

 private:
  Problem Record(const PixelImage& frame, int index, OutputSink& sink) {
    const int ms = timeline_.WindowMs(index);
    const long long step = counter_;
    counter_ += StepsOf(ms);
    totalMs_ += ms;
    ++taken_;
    return sink.Add(frame, step, 1);
  }

  const int fps_;
  const int divisor_;
  const FrameTimeline& timeline_;
  long long counter_ = 0;
  long long totalMs_ = 0;
  int taken_ = 0;
};

// Each frame for its own delay, in hundredths of a second (the stage's
// rate is 100): an animated GIF played whole keeps them as they are.
class GifDelayTiming final : public TimingStage {
 public:
  int Fps() const override { return kCentiseconds; }
  Problem Push(const PixelImage& frame, int, const FrameDelay& delay, bool, OutputSink& sink) override {
    ++taken_;
    const long long start = end_;
    end_ += std::max(delay.centiseconds, 0);
    return sink.Add(frame, start, std::max(delay.centiseconds, 0));
  }
  long long End() const override { return end_; }
  int FramesTaken() const override { return taken_; }

 private:
  long long end_ = 0;
  int taken_ = 0;
};

}  // namespace

std::unique_ptr<TimingStage> MakeTimingStage(const ConversionJob& job, const FrameTimeline& timeline) {
  const OutputFamily family = RowOf(job.kind).family;
  if (family == OutputFamily::JpegMovie) {
    const int fps = EffectiveFrameRate(job.fps > 0 ? job.fps : kDefaultFrameRate);
    const int divisor = job.fps > 0 ? std::max(job.fpsDivisor, 1) : 1;
    if (job.timing == OutputTiming::Window) return std::make_unique<WindowTiming>(fps, divisor, timeline);
    return std::make_unique<RealTiming>(fps, divisor, job);
  }
  // An animated GIF played whole keeps the GIF's own delays, to the
  // hundredth, as its frames are re-coded; other inputs' times are rounded
  // from the start of the play instead.
  if (KeepsOwnDelays(job) && timeline.HasGifDelays())
    return std::make_unique<GifDelayTiming>();
  // A sequence at a rate is resampled as a video is: its files are the frames.
  if (job.fps > 0) return std::make_unique<ResampledTiming>(job);
  return std::make_unique<PlayedTiming>(job);
}

}  // namespace reelmill
