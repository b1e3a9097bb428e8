// Where the timing stages place each GIF frame once the play is cut and its
// pace changed: every kind's output follows these places, so each case is
// worked out by hand from the rules (a frame on screen at the cut's start
// shows for what is left of its time; a speed divides every time).

#include "engine/timing/timing_stage.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/source/frame_source.h"
#include "engine/sinks/output_sink.h"
#include "imaging/pixel_image.h"
#include "tests/support/gif_builder.h"

namespace reelmill {
namespace {

// What a stage hands a sink: which GIF frame (told by its width), from when, for how long.
struct Placed {
  int frame;
  long long start, duration;
  bool operator==(const Placed&) const = default;
};

class RecordingSink final : public OutputSink {
 public:
  Problem Open(const SinkFormat&) override { return {}; }
  Problem Add(const PixelImage& frame, long long start, long long duration) override {
    placed.push_back({frame.Width() - 1, start, duration});
    return {};
  }
  Problem Close(long long) override { return {}; }
  long long Frames() const override { return static_cast<long long>(placed.size()); }
  std::vector<Placed> placed;
};

std::string Text(const std::vector<Placed>& placed) {
  std::string text;
  for (const Placed& p : placed)
    text += "(" + std::to_string(p.frame) + " " + std::to_string(p.start) + "+" + std::to_string(p.duration) + ")";
  return text;
}

TEST(TimingStages, CutAndSpeedPlaceEachFrameOnTheOutputsTimeLine) {
  // Four frames of 100, 200, 300 and 400 ms: the play runs 0-100-300-600-1000.
  const std::vector<int> delays = {10, 20, 30, 40};
  struct Case {
    const char* what;
    OutputKind kind;
    std::function<void(ConversionJob&)> set;
    std::string placed;  // (frame start+duration)..., in ms or (AVI) output frames
    long long end;
    int overAfter;  // frames pushed once nothing later can show; 0: never
  };
  const std::vector<Case> cases = {
      {"each frame its time", OutputKind::Webp, [](ConversionJob&) {}, "(0 0+100)(1 100+200)(2 300+300)(3 600+400)",
       1000, 0},
      {"150 to 700 ms", OutputKind::Mp4, [](ConversionJob& j) { j.cut.startMs = 150, j.cut.endMs = 700; },
       "(1 0+150)(2 150+300)(3 450+100)", 550, 4},
      {"a cut on a frame's edge", OutputKind::Mp4, [](ConversionJob& j) { j.cut.startMs = 300, j.cut.endMs = 300 + 1; },
       "(2 0+1)", 1, 3},
      {"frames 1 to 2", OutputKind::Png, [](ConversionJob& j) { j.cut.firstFrame = 1, j.cut.lastFrame = 2; },
       "(1 0+200)(2 200+300)", 500, 3},
      {"frame 3 on", OutputKind::WebM, [](ConversionJob& j) { j.cut.firstFrame = 3; }, "(3 0+400)", 400, 0},
      {"twice as fast", OutputKind::Webp,
       [](ConversionJob& j) {
         j.speed = Fraction{2, 1};
       },
       "(0 0+50)(1 50+100)(2 150+150)(3 300+200)", 500, 0},
      // A third of each time, rounded at each frame's edge so none drifts.
      {"three times as fast", OutputKind::Webp,
       [](ConversionJob& j) {
         j.speed = Fraction{3, 1};
       },
       "(0 0+33)(1 33+67)(2 100+100)(3 200+133)", 333, 0},
      {"half as fast from 250 ms", OutputKind::Mp4,
       [](ConversionJob& j) {
         j.speed = Fraction{1, 2}, j.cut.startMs = 250;
       },
       "(1 0+100)(2 100+600)(3 700+800)", 1500, 0},
      // At 10 frames per second from 150 ms: output frames at 0, 100 ... 800 ms.
      {"resampled from 150 ms", OutputKind::Webp, [](ConversionJob& j) { j.fps = 10, j.cut.startMs = 150; },
       "(1 0+100)(1 100+100)(2 200+100)(2 300+100)(2 400+100)(3 500+100)(3 600+100)(3 700+100)(3 800+100)", 850, 0},
      // 29.97 frames per second: frame k at k * 100 / 2997 s, 30 of them in 1 s.
      {"AVI at 29.97", OutputKind::Avi, [](ConversionJob& j) { j.fps = 2997, j.fpsDivisor = 100; },
       "(0 0+3)(1 3+6)(2 9+9)(3 18+12)", 30, 0},
      {"AVI at 30000/1001 to 0.5 s", OutputKind::Avi,
       [](ConversionJob& j) { j.fps = 30000, j.fpsDivisor = 1001, j.cut.endMs = 500; }, "(0 0+3)(1 3+6)(2 9+6)", 15, 3},
      // Twice as fast from 100 ms at 10 frames per second: 450 ms, 5 frames.
      {"AVI twice as fast from 100 ms", OutputKind::Avi,
       [](ConversionJob& j) {
         j.fps = 10, j.speed = Fraction{2, 1}, j.cut.startMs = 100;
       },
       "(1 0+1)(2 1+2)(3 3+2)", 5, 0},
  };
  const std::vector<std::uint8_t> gif = testing::BlockGifWithDelays(16, 16, delays);
  for (const Case& c : cases) {
    ConversionJob job;
    job.kind = c.kind;
    job.fps = RowOf(c.kind).family == OutputFamily::JpegMovie ? 10 : 0;
    c.set(job);
    FrameSource source(1 << 20);
    source.OpenBytes(gif);
    const auto stage = MakeTimingStage(job, source.Timeline());
    ASSERT_NE(stage->Window(), nullptr) << c.what;
    RecordingSink sink;
    int overAfter = 0;
    for (int index = 0; index < static_cast<int>(delays.size()); ++index) {
      PixelImage frame;
      ASSERT_TRUE(frame.Create(index + 1, 1, 32));
      ASSERT_FALSE(stage->Push(frame, index, FrameDelay::OfGif(delays[static_cast<std::size_t>(index)]), false, sink));
      if (overAfter == 0 && stage->Window()->Over()) overAfter = index + 1;
    }
    EXPECT_EQ(Text(sink.placed), c.placed) << c.what;
    EXPECT_EQ(stage->End(), c.end) << c.what;
    EXPECT_EQ(overAfter, c.overAfter) << c.what;
  }
}

}  // namespace
}  // namespace reelmill
