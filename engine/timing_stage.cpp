#include "engine/timing_stage.h"

#include <algorithm>

#include "engine/animated_gif_sink.h"
#include "engine/frame_source.h"
#include "engine/frame_timing.h"
#include "engine/output_kind.h"
#include "engine/output_sink.h"
#include "engine/real_timing.h"

namespace reelmill {

namespace {

// The shortest time a still shows in a video, as the window's steps.
constexpr int kShortestStillMs = 100;

// Each frame for the time it plays in a browser (milliseconds).
class PlayedTiming final : public TimingStage {
 public:
  int Fps() const override { return 0; }
  Problem Push(const PixelImage& frame, int, int delay, bool still, OutputSink& sink) override {
    const long long ms =
        still ? std::max<long long>(kShortestStillMs, PlayedDurationMs(delay)) : PlayedDurationMs(delay);
    ++taken_;
    const long long start = playedMs_;
    playedMs_ += ms;
    return sink.Add(frame, start, ms);
  }
  long long End() const override { return playedMs_; }
  int FramesTaken() const override { return taken_; }

 private:
  long long playedMs_ = 0;
  int taken_ = 0;
};

// Output frame k shows what the GIF shows at k / fps, each output frame
// given on its own, in milliseconds; the output ends with the GIF's play.
class ResampledTiming final : public TimingStage {
 public:
  explicit ResampledTiming(int fps) : fps_(std::max(fps, 1)) {}
  int Fps() const override { return 0; }
  Problem Push(const PixelImage& frame, int, int delay, bool still, OutputSink& sink) override {
    const long long ms =
        still ? std::max<long long>(kShortestStillMs, PlayedDurationMs(delay)) : PlayedDurationMs(delay);
    ++taken_;
    const long long repeats = FramesShowing(playedMs_, playedMs_ + ms, fps_);
    playedMs_ += ms;
    for (long long k = 0; k < repeats; ++k, ++outputFrames_) {
      const long long start = outputFrames_ * 1000 / fps_;
      if (Problem problem = sink.Add(frame, start, (outputFrames_ + 1) * 1000 / fps_ - start)) return problem;
    }
    return {};
  }
  long long End() const override { return playedMs_; }
  int FramesTaken() const override { return taken_; }

 private:
  const int fps_;
  long long playedMs_ = 0;
  long long outputFrames_ = 0;
  int taken_ = 0;
};

// Output frame k shows what the GIF shows at k / fps, in output frames: a
// frame shown for several gets them at once, one too short to be caught
// none.
class RealTiming final : public TimingStage {
 public:
  explicit RealTiming(int fps) : fps_(std::max(fps, 1)) {}
  int Fps() const override { return fps_; }
  Problem Push(const PixelImage& frame, int, int delay, bool, OutputSink& sink) override {
    ++taken_;
    const long long end = playedMs_ + PlayedDurationMs(delay);
    const long long repeats = FramesShowing(playedMs_, end, fps_);
    playedMs_ = end;
    if (repeats == 0) return {};  // no output frame shows it: not worth encoding
    const long long start = outputFrames_;
    outputFrames_ += repeats;
    return sink.Add(frame, start, repeats);
  }
  long long End() const override { return outputFrames_; }
  int FramesTaken() const override { return taken_; }

 private:
  const int fps_;
  long long playedMs_ = 0;
  long long outputFrames_ = 0;
  int taken_ = 0;
};

// As the window records: each frame at the 100-ms step it starts at, its
// steps counted whole (at least one), the output as long as the frames'
// display times together; a still is recorded twice. Frames that start past
// the end are not shown (frames shorter than a step).
class WindowTiming final : public TimingStage {
 public:
  WindowTiming(int fps, const FrameTimeline& timeline) : fps_(std::max(fps, 1)), timeline_(timeline) {}
  int Fps() const override { return fps_; }
  Problem Push(const PixelImage& frame, int index, int, bool still, OutputSink& sink) override {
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
  const FrameTimeline& timeline_;
  long long counter_ = 0;
  long long totalMs_ = 0;
  int taken_ = 0;
};

}  // namespace

std::unique_ptr<TimingStage> MakeTimingStage(const ConversionJob& job, const FrameTimeline& timeline) {
  const OutputFamily family = RowOf(job.kind).family;
  if (family == OutputFamily::JpegMovie) {
    const int fps = EffectiveFrameRate(job.fps > 0 ? job.fps : kDefaultFrameRate);
    if (job.timing == OutputTiming::Window) return std::make_unique<WindowTiming>(fps, timeline);
    return std::make_unique<RealTiming>(fps);
  }
  if (family == OutputFamily::Encoded && job.fps > 0) return std::make_unique<ResampledTiming>(job.fps);
  if (job.kind == OutputKind::AnimatedGif) return MakeGifDelayTiming();
  return std::make_unique<PlayedTiming>();
}

}  // namespace reelmill
