// AVI and SWF through the pipeline: the window's timing step by step and
// against the frame recorder's bytes, real timing, damage, limits, and what
// a conversion must never cost the user.

#include "engine/conversion_job.h"
#include "engine/run/run_conversion.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <set>
#include <tuple>

#include "engine/plan/conversion_settings.h"
#include "engine/sinks/frame_pack.h"
#include "engine/source/frame_source.h"
#include "engine/sinks/jpeg_movie_sink.h"
#include "engine/sinks/output_sink.h"
#include "engine/work_paths.h"
#include "engine/work_queue.h"
#include "imaging/codec_registry.h"
#include "imaging/codecs/gif_codec.h"
#include "imaging/image_list.h"
#include "imaging/image_properties.h"
#include "tests/support/container_reader.h"
#include "tests/support/gif_builder.h"
#include "tests/support/recorded_pass.h"
#include "tests/support/test_support.h"

namespace reelmill {
namespace {

namespace fs = std::filesystem;
using testing::GifBuilder;
using Bytes = std::vector<std::uint8_t>;

// SWF tag codes: ShowFrame closes each displayed frame, so counting it gives the frames the file
// plays; DefineBitsJPEG2 carries one JPEG bitmap, so counting it gives the pictures stored.
constexpr int kShowFrame = 1;
constexpr int kDefineBitsJpeg2 = 21;

// Builds one solid frame per delay, in hundredths of a second, with colour index 2 + i % 6, so
// neighbouring frames differ; for example, delays {10, 30, 10} give indices 2, 3, 4 shown for 100,
// 300 and 100 ms.
Bytes SolidGif(const std::vector<int>& delays, int width = 16, int height = 12) {
  GifBuilder builder(width, height);
  for (std::size_t i = 0; i < delays.size(); ++i) builder.SolidFrame(static_cast<std::uint8_t>(2 + i % 6), delays[i]);
  return builder.Bytes();
}

// An image whose pixel data cannot be decoded (a code past the table).
void BadImage(GifBuilder& builder, int delay) {
  // The control block gives the damaged image a delay, like a frame that decodes, so the timing
  // code meets it with a time attached.
  builder.Control(delay).Raw({0x2C, 0, 0, 0, 0, 4, 0, 4, 0, 0, 12, 2, 0xFF, 0xFF, 0});
}

// One conversion into folders of its own, as the window records by default.
struct Job {
  // The defaults, window timing at 10 frames per second, make one step 100 ms and give the 100000
  // µs per frame that the AVI checks expect; the work folder is the job's own, so TempFolderEmpty
  // looks only at this run's leftovers.
  explicit Job(OutputKind kind, OutputTiming timing = OutputTiming::Window, int fps = 10) {
    job.kind = kind;
    job.timing = timing;
    job.fps = fps;
    job.workFolder = work.Path();
  }
  // Writes the GIF into the input folder and returns its full path; the GIF's name also names the
  // output, so clip.gif becomes clip.avi or clip.swf in the output folder.
  std::string Gif(const std::string& name, const Bytes& bytes) {
    testing::WriteAll(in / name, bytes);
    return in / name;
  }
  // TargetIn places the output in this job's output folder, named after the GIF, for the job's
  // kind.
  ConversionOutcome Run(const std::string& gif) { return RunConversion(TargetIn(job.kind, out.Path(), gif), job); }
  // True when the temporary frame folder under the work folder was never made or is empty again;
  // every run must leave it so, whether it succeeds or fails.
  bool TempFolderEmpty() const {
    const std::string temp = TempFolderOf(work.Path());
    return !fs::exists(temp) || fs::is_empty(temp);
  }
  // Three folders per job, so cases run in one test never see each other's inputs, outputs or
  // frames.
  testing::TempDir in, out, work;
  ConversionJob job;
};

TEST(WindowTiming, CountsStepsAsTheRecorderDoes) {
  struct Case {
    std::vector<int> delays;
    std::uint32_t aviFrames;  // one per frame that starts before the end
    int swfFrames;            // one per 100-ms step
    int swfBitmaps;
  };
  // Worked steps at 100 ms: {10, 30, 10} plays 500 ms, which is 5 SWF frames with 3 bitmaps and 3
  // AVI frames; {15 x 4} plays 600 ms, which is 6 steps with 4 pictures; forty frames of 50 ms
  // play 2000 ms, which is 20 steps, and only 20 pictures reach each output.
  for (const Case& c : {Case{{10, 30, 10}, 3, 5, 3}, Case{{0}, 2, 2, 2}, Case{{15, 15, 15, 15}, 4, 6, 4},
                        Case{std::vector<int>(40, 5), 20, 20, 20}}) {
    // A fresh pair of jobs per case, so each output is written into an empty folder.
    Job avi(OutputKind::Avi), swf(OutputKind::Swf);
    const auto a = avi.Run(avi.Gif("clip.gif", SolidGif(c.delays)));
    ASSERT_TRUE(a.ok) << a.Error();
    EXPECT_EQ(a.outputPath, avi.out / "clip.avi");
    // Both the header's frame count and the frames actually present must match, so a header
    // written before the last frame was counted would show here.
    const auto movie = testing::ReadAvi(testing::ReadAll(a.outputPath));
    EXPECT_EQ(movie.totalFrames, c.aviFrames) << c.delays.size();
    EXPECT_EQ(movie.frames.size(), c.aviFrames);
    // 100000 µs is one tenth of a second, from the job's rate of 10.
    EXPECT_EQ(movie.microsecondsPerFrame, 100000u);
    // No size is set on the job, so the frames keep the GIF's 16 x 12.
    EXPECT_EQ(std::tuple(movie.width, movie.height), std::tuple(16, 12));
    EXPECT_TRUE(avi.TempFolderEmpty());

    const auto s = swf.Run(swf.Gif("clip.gif", SolidGif(c.delays)));
    ASSERT_TRUE(s.ok) << s.Error();
    EXPECT_EQ(s.outputPath, swf.out / "clip.swf");
    const auto bytes = testing::ReadAll(s.outputPath);
    const auto file = testing::ReadSwf(bytes);
    // The SWF header's length field must equal the bytes on disk, so the header is written after
    // the body is complete.
    EXPECT_EQ(file.declaredLength, bytes.size());
    EXPECT_EQ(file.frameCount, c.swfFrames);
    EXPECT_EQ(file.Count(kShowFrame), c.swfFrames);
    EXPECT_EQ(file.Count(kDefineBitsJpeg2), c.swfBitmaps);
    EXPECT_EQ(file.frameRate, 10);
  }
}

// Runs the same two-frame GIF to AVI and to SWF and requires each AVI frame to be the SWF's JPEG
// byte for byte, apart from the identifier and the padding.
TEST(WindowTiming, AviFramesAreTheRecordedJpegsWithTheirIdentifierReplaced) {
  Job avi(OutputKind::Avi), swf(OutputKind::Swf);
  const auto a = avi.Run(avi.Gif("x.gif", SolidGif({10, 10})));
  const auto s = swf.Run(swf.Gif("x.gif", SolidGif({10, 10})));
  ASSERT_TRUE(a.ok && s.ok);
  const auto movie = testing::ReadAvi(testing::ReadAll(a.outputPath));
  const auto file = testing::ReadSwf(testing::ReadAll(s.outputPath));
  std::vector<Bytes> jpegs;
  for (const auto& tag : file.tags)
    if (tag.code == kDefineBitsJpeg2) jpegs.push_back(testing::JpegOfBitsTag(tag));
  ASSERT_EQ(jpegs.size(), 2u);
  ASSERT_EQ(movie.frames.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    auto expected = jpegs[i];
    // At least 11 bytes, so the four-byte overwrite at offset 6 stays inside the JPEG.
    ASSERT_GT(expected.size(), 10u);
    // Offsets 6 to 9 hold the APP0 segment's identifier; the AVI copy carries AVI1 there.
    std::copy_n("AVI1", 4, expected.begin() + 6);
    // AVI chunks are padded with zeros to a multiple of 4; for example, a JPEG of 1001 bytes
    // becomes (1001 + 3) / 4 * 4 = 1004.
    expected.resize((expected.size() + 3) / 4 * 4, 0);
    EXPECT_EQ(movie.frames[i], expected) << "frame " << i;
  }
}

TEST(WindowTiming, HeadersTakeTheDeclaredSizeAndTheWindowsRate) {
  // At 25 frames per second one frame lasts 1000000 / 25 = 40000 µs.
  Job avi(OutputKind::Avi, OutputTiming::Window, 25);
  // The declared 40 x 30 replaces the GIF's own 16 x 12 in the header.
  avi.job.width = 40;
  avi.job.height = 30;
  const auto a = avi.Run(avi.Gif("s.gif", SolidGif({10, 10})));
  ASSERT_TRUE(a.ok);
  const auto movie = testing::ReadAvi(testing::ReadAll(a.outputPath));
  EXPECT_EQ(std::tuple(movie.width, movie.height, movie.microsecondsPerFrame), std::tuple(40, 30, 40000u));
  // The window's rate below 1 is taken as 1.
  ConversionSettings settings;
  settings.outputKind = OutputKind::Avi;
  settings.frameRate = 0;
  // A settings rate of 0, passed through JobFromSettings, ends as one frame per second, so each
  // frame lasts 1000000 µs.
  Job zero(OutputKind::Avi, OutputTiming::Window, JobFromSettings(settings).fps);
  const auto z = zero.Run(zero.Gif("s.gif", SolidGif({10, 10})));
  ASSERT_TRUE(z.ok);
  EXPECT_EQ(testing::ReadAvi(testing::ReadAll(z.outputPath)).microsecondsPerFrame, 1000000u);
}

TEST(Conversion, ReplacesAnExistingOutputOnlyWithACompleteOne) {
  Job avi(OutputKind::Avi);
  testing::WriteAll(avi.out / "clip.avi", {1, 2, 3});
  ASSERT_TRUE(avi.Run(avi.Gif("clip.gif", SolidGif({10, 10}))).ok);
  EXPECT_EQ(testing::Text(testing::ReadAll(avi.out / "clip.avi"), 0, 4), "RIFF");

  testing::WriteAll(avi.out / "bad.avi", {7, 7});
  // A GIF that the conversion cannot turn into frames fails, and the old bad.avi keeps its two
  // bytes, so a failed run never leaves a half-written output in place.
  const auto bad = avi.Run(avi.Gif("bad.gif", {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, 0x3B}));
  EXPECT_FALSE(bad.ok);
  EXPECT_FALSE(bad.Error().empty());
  EXPECT_EQ(testing::ReadAll(avi.out / "bad.avi"), (Bytes{7, 7}));
  EXPECT_TRUE(avi.TempFolderEmpty());
  // An input that does not exist fails without creating any output.
  const auto missing = avi.Run(avi.in / "missing.gif");
  EXPECT_FALSE(missing.ok);
  EXPECT_FALSE(fs::exists(avi.out / "missing.avi"));

  // For each kind, the output folder lies beneath a regular file named file, so it cannot be made;
  // the run must fail with a reason, leave no temporary frames and leave only that file in the
  // output folder.
  for (OutputKind kind : {OutputKind::Avi, OutputKind::Swf, OutputKind::Png, OutputKind::Mp4}) {
    Job job(kind);
    testing::WriteAll(job.out / "file", {1});
    const std::string gif = job.Gif("w.gif", SolidGif({10, 10}));
    const auto outcome = RunConversion(TargetIn(kind, job.out / "file/sub/", gif), job.job);
    EXPECT_FALSE(outcome.ok) << RowOf(kind).name;
    EXPECT_FALSE(outcome.Error().empty());
    EXPECT_TRUE(job.TempFolderEmpty());
    EXPECT_EQ(std::distance(fs::directory_iterator(job.out.Path()), fs::directory_iterator()), 1);
  }
}

// GIFs that exercise every rule of a pass: delays, stills, missing controls,
// transparency and disposal, damage, blocks that are not frames.
std::vector<std::pair<std::string, Bytes>> PassCorpus() {
  std::vector<std::pair<std::string, Bytes>> corpus;
  // Delays of 0 and 4 hundredths sit among ordinary ones, with a loop count, to exercise the delay
  // rules of a pass.
  corpus.emplace_back("delays.gif", GifBuilder(12, 9)
                                        .Looping()
                                        .SolidFrame(1, 10)
                                        .SolidFrame(2, 30)
                                        .SolidFrame(3, 0)
                                        .SolidFrame(4, 15)
                                        .SolidFrame(5, 4)
                                        .Bytes());
  // A single frame, a still, shown for 2.5 s.
  corpus.emplace_back("still.gif", GifBuilder(7, 5).SolidFrame(3, 250).Bytes());
  // The third argument, false, leaves the frames without the control block that holds a delay.
  corpus.emplace_back("nocontrol.gif", GifBuilder(6, 6).SolidFrame(1, 0, false).SolidFrame(2, 0, false).Bytes());
  GifBuilder layered(10, 10);
  // Four 6 x 4 frames at tops 0, 2, 4 and 1 and lefts 0 to 3, one with each disposal value 0 to 3,
  // frame 1 with transparent index 2, frame 2 interlaced, and delays of 20, 30, 40 and 50
  // hundredths.
  for (int i = 0; i < 4; ++i) {
    testing::GifFrameSpec f;
    f.left = i;
    f.top = 2 * i % 5;
    f.width = 6;
    f.height = 4;
    for (int p = 0; p < 24; ++p) f.indices.push_back(static_cast<std::uint8_t>((p + i) % 8));
    f.disposal = i % 4;
    f.transparentIndex = i == 1 ? 2 : -1;
    f.interlaced = i == 2;
    f.delay = 20 + 10 * i;
    layered.Frame(f);
  }
  corpus.emplace_back("layered.gif", layered.Bytes());
  const auto whole = SolidGif({10, 20, 30, 40}, 8, 8);
  // The last 30 bytes of a four-frame GIF are cut off, so the file ends partway through.
  corpus.emplace_back("cut.gif", Bytes(whole.begin(), whole.end() - 30));
  GifBuilder badPixels(4, 4);
  // A bad third image between good frames: the frames before it decode.
  badPixels.SolidFrame(1, 10).SolidFrame(2, 20);
  BadImage(badPixels, 30);
  badPixels.SolidFrame(3, 40);
  corpus.emplace_back("badpixels.gif", badPixels.Bytes());
  GifBuilder secondBad(4, 4);  // only the first image decodes: a still, timed by the frames that decode alone
  secondBad.SolidFrame(1, 60);
  BadImage(secondBad, 30);
  secondBad.SolidFrame(3, 40);
  corpus.emplace_back("secondbad.gif", secondBad.Bytes());
  GifBuilder lastBad(6, 6);  // long files fail the same way: the frames before the damage stay
  for (int i = 0; i < 12; ++i) lastBad.SolidFrame(static_cast<std::uint8_t>(i % 8), 10 + 5 * i);
  BadImage(lastBad, 30);
  corpus.emplace_back("lastbad.gif", lastBad.Bytes());
  GifBuilder text(5, 5);  // a plain text block is not a frame of its own
  // The delay of 50 goes to the plain text block, which must not turn into a frame or move the
  // timing of the frames around it.
  text.SolidFrame(1, 10).Control(50).Raw({0x21, 0x01, 12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}).SolidFrame(2, 20);
  corpus.emplace_back("text.gif", text.Bytes());
  return corpus;
}

TEST(WindowTiming, GivesTheFrameRecordersBytesOnEveryRoadOfAPass) {
  // One queue of 3, shared by every job in the loop, so jobs reuse its workers.
  WorkQueue queue(3);
  for (OutputKind kind : {OutputKind::Avi, OutputKind::Swf}) {
    for (const auto& [name, bytes] : PassCorpus()) {
      // Each GIF runs once with zero width, height and quality 100, and once at 23 x 17 with
      // quality 60.
      for (const auto& [width, height, quality] : {std::tuple{0, 0, 100}, std::tuple{23, 17, 60}}) {
        Job pipeline(kind);
        pipeline.job.width = width;
        pipeline.job.height = height;
        pipeline.job.quality = quality;
        pipeline.job.queue = &queue;
        // The thread count follows the name's length: delays.gif has 10 characters and runs on 1
        // thread, still.gif has 9 and runs on 3, so both paths are compared.
        pipeline.job.threads = name.size() % 2 ? 3 : 1;
        const std::string gif = pipeline.Gif(name, bytes);
        const auto a = pipeline.Run(gif);
        const std::string where = std::string(RowOf(kind).name) + " " + name + " " + std::to_string(width);
        testing::TempDir work, out;
        // The reference is built separately in its own folders at rate 10 with the same size and
        // quality, and the pipeline's file must match it byte for byte.
        const auto pass = testing::RecordPass(gif, work.Path(), quality, width, height);
        const std::string reference = out / "reference";
        const bool written = testing::WriteRecordedPass(pass, gif, work.Path(), kind, 10, width, height, reference);
        // The pipeline must succeed exactly where the reference can be written; the next line then
        // requires success for every GIF in the corpus.
        ASSERT_EQ(a.ok, written) << where << ": " << a.Error();
        ASSERT_TRUE(a.ok) << where;
        EXPECT_EQ(testing::ReadAll(a.outputPath), testing::ReadAll(reference)) << where;
        EXPECT_TRUE(pipeline.TempFolderEmpty());
      }
    }
  }
}

TEST(WindowTiming, DamageKeepsTheFramesBeforeItWithTheRecordersTimes) {
  struct Case {
    const char* name;
    Bytes bytes;
    std::uint32_t aviFrames;  // the frames that decode, one each (a still twice)
    int steps;
    ProblemCode damage;
  };
  std::vector<Case> cases;
  const auto whole = SolidGif({10, 20, 30}, 8, 8);
  // Three frames of 100, 200 and 300 ms lose their last 25 bytes: 2 frames decode, 100 + 200 ms
  // give 3 steps, and the damage is Truncated.
  cases.push_back({"cut.gif", {whole.begin(), whole.end() - 25}, 2, 3, ProblemCode::Truncated});
  GifBuilder last(4, 4);
  for (int i = 0; i < 30; ++i) last.SolidFrame(static_cast<std::uint8_t>(1 + i % 7), 20);
  BadImage(last, 20);
  // Thirty frames of 200 ms are followed by a bad image: 30 AVI frames, 6000 ms or 60 steps, and
  // BadData.
  cases.push_back({"lastbad.gif", last.Bytes(), 30, 60, ProblemCode::BadData});
  // Only the first image decodes: a still, shown for the first two delays
  // of the frames that decode on their own (60 and 40 hundredths).
  GifBuilder second(4, 4);
  second.SolidFrame(1, 60);
  BadImage(second, 30);
  second.SolidFrame(3, 40);
  // 600 + 400 ms make 10 steps of 100 ms, shown by 2 AVI frames.
  cases.push_back({"secondbad.gif", second.Bytes(), 2, 10, ProblemCode::BadData});
  GifBuilder text(4, 4);  // a plain text block is not a frame of its own
  text.SolidFrame(1, 10).Raw({0x21, 0x01, 12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}).SolidFrame(2, 20);
  // Frames of 100 and 200 ms make 3 steps, and the text block is not counted as damage.
  cases.push_back({"text.gif", text.Bytes(), 2, 3, ProblemCode::None});
  for (const Case& c : cases) {
    Job avi(OutputKind::Avi), swf(OutputKind::Swf);
    const auto a = avi.Run(avi.Gif(c.name, c.bytes));
    ASSERT_TRUE(a.ok) << c.name << ": " << a.Error();
    EXPECT_EQ(testing::ReadAvi(testing::ReadAll(a.outputPath)).totalFrames, c.aviFrames) << c.name;
    EXPECT_EQ(a.damage.code, c.damage) << c.name;
    const auto s = swf.Run(swf.Gif(c.name, c.bytes));
    ASSERT_TRUE(s.ok) << c.name << ": " << s.Error();
    EXPECT_EQ(testing::ReadSwf(testing::ReadAll(s.outputPath)).frameCount, c.steps) << c.name;
  }
}

// The grey level at the centre of an AVI frame's JPEG.
int GreyOf(const Bytes& jpeg) {
  // Returns -1 when no JPEG codec exists, the data does not decode or no image results.
  ImageList images;
  std::unique_ptr<ImageProperties> properties;
  auto codec = CodecRegistry::Instance().CreateCodec(ImageFormat::Jpeg);
  if (!codec || !codec->LoadMemory(jpeg, images, properties) || images.Empty()) return -1;
  const PixelImage& image = images.At(0);
  // In a grey picture every colour channel holds the level, so channel 1 alone is enough.
  return image.PixelAddress(image.Width() / 2, image.Height() / 2)[1];
}

// Frames of 655.35 s (6553 steps each) in grey levels 0, 8, 16, ...
Bytes LongFramesGif(int frames) {
  std::vector<testing::GifColour> greys;
  // Thirty-two palette greys, 0, 8, ..., 248, so frame i has level i * 8 and at most 32 frames can
  // differ.
  for (int i = 0; i < 32; ++i) greys.push_back({std::uint8_t(i * 8), std::uint8_t(i * 8), std::uint8_t(i * 8)});
  GifBuilder builder(16, 16, greys);
  // 65535 hundredths is the largest delay a GIF can hold.
  for (int i = 0; i < frames; ++i) builder.SolidFrame(static_cast<std::uint8_t>(i), 65535);
  return builder.Bytes();
}

TEST(WindowTiming, FramesPastStep99999StayInOrderAndSwfRefusesSuchPasses) {
  // 17 frames: the last one starts at step 104848, a sixth digit.
  Job avi(OutputKind::Avi), swf(OutputKind::Swf);
  const auto a = avi.Run(avi.Gif("slow.gif", LongFramesGif(17)));
  ASSERT_TRUE(a.ok) << a.Error();
  const auto movie = testing::ReadAvi(testing::ReadAll(a.outputPath));
  ASSERT_EQ(movie.frames.size(), 17u);
  // JPEG may move a level slightly, so each frame is allowed a difference of 2 from i * 8; the
  // order of the levels shows the order of the frames.
  for (int i = 0; i < 17; ++i) EXPECT_NEAR(GreyOf(movie.frames[i]), i * 8, 2) << "frame " << i;
  // Whole play is 17 x 655.35 s; at 10 per second that is 111401 window steps or about 111400 real
  // frames, both past the 32767 an SWF may count, so both timings must be refused.
  for (OutputTiming timing : {OutputTiming::Window, OutputTiming::Real}) {
    swf.job.timing = timing;
    const auto s = swf.Run(swf.Gif("slow.gif", LongFramesGif(17)));
    EXPECT_FALSE(s.ok);
    EXPECT_NE(s.Error().find("at most 32767 frames"), std::string::npos) << s.Error();
    EXPECT_FALSE(fs::exists(s.outputPath));
    EXPECT_TRUE(swf.TempFolderEmpty());
  }
}

TEST(RealTiming, EachOutputFrameShowsWhatTheGifShowsThen) {
  // At 4 frames per second the output shows 0, 250 and 500 ms of the play:
  // the third GIF frame (400 to 500 ms) is never shown.
  Job avi(OutputKind::Avi, OutputTiming::Real, 4), swf(OutputKind::Swf, OutputTiming::Real, 4);
  // Delays of 100, 300, 100 and 150 ms: the samples at 0, 250 and 500 ms fall in frames 1, 2 and
  // 4, and 750 ms lies past the 650 ms end, so there are 3 output frames.
  const Bytes gif = SolidGif({10, 30, 10, 15});
  const auto a = avi.Run(avi.Gif("a.gif", gif));
  const auto s = swf.Run(swf.Gif("a.gif", gif));
  ASSERT_TRUE(a.ok && s.ok) << a.Error() << s.Error();
  const auto movie = testing::ReadAvi(testing::ReadAll(a.outputPath));
  ASSERT_EQ(movie.totalFrames, 3u);
  EXPECT_EQ(a.frames, 3);
  // Three distinct pictures show that no sample repeats a neighbour's frame.
  std::set<Bytes> pictures(movie.frames.begin(), movie.frames.end());
  EXPECT_EQ(pictures.size(), 3u);
  const auto file = testing::ReadSwf(testing::ReadAll(s.outputPath));
  EXPECT_EQ(std::tuple(file.frameCount, file.Count(kDefineBitsJpeg2)), std::tuple(3, 3));
}

TEST(Conversion, SettingsNoOutputCanHoldAreRefusedBeforeAnyWork) {
  struct Case {
    OutputKind kind;
    OutputTiming timing;
    std::function<void(ConversionJob&)> set;
    const char* reason;
  };
  const auto real = OutputTiming::Real;
  // The GIF used here is 16 x 12, so a height of 50000 with the aspect kept gives a width of 50000
  // x 16 / 12 = 66666.67, rounded to 66667, past JPEG's 65500.
  const std::vector<Case> cases = {
      {OutputKind::Swf, real, [](ConversionJob& j) { j.fps = 256; }, "fewer than 256 frames per second, not 256"},
      {OutputKind::Swf, real, [](ConversionJob& j) { j.fps = 300; }, "fewer than 256 frames per second, not 300"},
      // 8.8 fixed point: 29.97 lies between 7672 and 7673 256ths.
      {OutputKind::Swf, real, [](ConversionJob& j) { j.fps = 2997, j.fpsDivisor = 100; },
       "cannot say 29.97 exactly (29.96875 and 29.97265625 are the nearest)"},
      {OutputKind::Swf, real, [](ConversionJob& j) { j.fps = 30000, j.fpsDivisor = 1001; },
       "cannot say 30000/1001 exactly"},
      {OutputKind::Avi, real, [](ConversionJob& j) { j.width = j.height = 20000; }, "larger than a frame may be"},
      // A side worked out from the aspect ratio can pass what libjpeg takes.
      {OutputKind::Avi, real, [](ConversionJob& j) { j.width = kKeepAspect, j.height = 50000; },
       "JPEG takes frames of at most 65500 x 65500 pixels, and these are 66667 x 50000"},
      {OutputKind::Jpg, real, [](ConversionJob& j) { j.width = 65501, j.height = 10; },
       "JPEG takes frames of at most 65500 x 65500 pixels, and these are 65501 x 10"},
      {OutputKind::Mp4, real, [](ConversionJob& j) { j.fps = 0, j.width = 8194, j.height = 100; },
       "H.264 takes frames of at most 8192 x 8192"},
      // Beyond AV1's level 6 libaom writes frames no decoder takes.
      {OutputKind::Avif, real, [](ConversionJob& j) { j.fps = 0, j.width = 16385, j.height = 100; },
       "AVIF takes frames of at most 16384 x 8704 pixels, 35651584 in all, and these are 16385 x 100"},
      {OutputKind::Avif, real, [](ConversionJob& j) { j.fps = 0, j.width = 100, j.height = 8705; },
       "and these are 100 x 8705"},
      {OutputKind::Avif, real, [](ConversionJob& j) { j.fps = 0, j.width = 4400, j.height = 8200; },
       "and these are 4400 x 8200"},
      {OutputKind::Avi, OutputTiming::Window, [](ConversionJob& j) { j.cut.startMs = 100; },
       "the window's timing records the whole GIF"},
      {OutputKind::Webp, real,
       [](ConversionJob& j) {
         // A speed of 11 lies outside the accepted range of 0.1 to 10.
         j.speed = Fraction{11, 1};
       },
       "between 0.1 and 10"},
      {OutputKind::Webp, real, [](ConversionJob& j) { j.cut.startMs = 300, j.cut.endMs = 200; },
       "ends before it starts"},
      {OutputKind::Png, real, [](ConversionJob& j) { j.cut.startMs = 100, j.cut.firstFrame = 1; }, "not both"},
      // Past what the GIF holds: known once it is read.
      {OutputKind::Avi, real,
       [](ConversionJob& j) {
         // Crop x 10 plus width 8 reaches 18, past the 16 pixels of width.
         j.crop = CropRect{10, 0, 8, 4};
       },
       "the crop 8x4+10+0 reaches past the frames, which are 16 x 12"},
      {OutputKind::Mp4, real, [](ConversionJob& j) { j.fps = 0, j.cut.startMs = 250; },
       "the GIF plays for 0.2 s, and the part asked for starts at 0.25 s"},
      {OutputKind::Gif, real, [](ConversionJob& j) { j.cut.firstFrame = 2; },
       "the GIF has 2 frames, and the part asked for starts at frame 2"}};
  // Every case converts the same two-frame GIF of 100 + 100 ms, so limits known only after
  // reading, such as the 0.2 s of play and the 2 frames, are checked against it.
  for (const Case& c : cases) {
    Job job(c.kind, c.timing, 10);
    c.set(job.job);
    const auto outcome = job.Run(job.Gif("s.gif", SolidGif({10, 10})));
    EXPECT_FALSE(outcome.ok);
    // Each refusal must be a Settings problem whose text contains the case's reason, and no output
    // file may appear.
    EXPECT_EQ(outcome.problem.code, ProblemCode::Settings) << outcome.Error();
    EXPECT_NE(outcome.Error().find(c.reason), std::string::npos) << outcome.Error();
    EXPECT_FALSE(fs::exists(outcome.outputPath));
  }
  // The highest whole rate, and a rate in 256ths.
  Job fits(OutputKind::Swf, OutputTiming::Real, 255);
  // 255 frames per second is the largest whole rate below 256.
  EXPECT_TRUE(fits.Run(fits.Gif("s.gif", SolidGif({10, 10}))).ok);
  // 25 / 2 = 12.5 frames per second is 3200 256ths exactly, so it fits the 8.8 rate.
  fits.job.fps = 25, fits.job.fpsDivisor = 2;
  EXPECT_TRUE(fits.Run(fits.Gif("s.gif", SolidGif({10, 10}))).ok);
}

TEST(Conversion, NoConversionWritesOverItsOwnInput) {
  Job job(OutputKind::Avi);
  const Bytes gifBytes = SolidGif({10, 10}, 8, 8);
  // A GIF named like its own output, by its name and through a hard link.
  const std::string named = job.out / "movie.avi";
  testing::WriteAll(named, gifBytes);
  fs::create_directory(job.in / "links");
  testing::WriteAll(job.in / "links/clip.gif", gifBytes);
  // The output clip.avi and the input links/clip.gif are one file through a hard link, so the
  // names differ but writing the output would overwrite the input.
  fs::create_hard_link(job.in / "links/clip.gif", job.out / "clip.avi");
  // A GIF in the temporary frame folder, and a link that leads there.
  fs::create_directories(TempFolderOf(job.work.Path()));
  const std::string inTemp = TempFolderOf(job.work.Path()) + "t.gif";
  testing::WriteAll(inTemp, gifBytes);
  fs::create_symlink(inTemp, job.in / "link.gif");
  // Every one of the four inputs must be refused as OutputIsInput; named gives its own path as
  // output, and the others get the output path the kind derives from the input.
  for (const std::string& input : {named, job.in / "links/clip.gif", inTemp, job.in / "link.gif"}) {
    const auto outcome =
        RunConversion(ConversionTarget{input, job.out.Path(),
                                       input == named ? named : OutputPathOf(job.job.kind, job.out.Path(), input)},
                      job.job);
    EXPECT_EQ(outcome.problem.code, ProblemCode::OutputIsInput) << input << ": " << outcome.Error();
  }
  // All the inputs keep their bytes, so no refusal begins writing first.
  for (const std::string& kept : {named, job.out / "clip.avi", inTemp})
    EXPECT_EQ(testing::ReadAll(kept), gifBytes) << kept;

  // A sequence whose first frame's file is the GIF itself writes nothing.
  const std::string source = job.out / "varnle_reelmill/bmp/x.gif00000.bmp";
  fs::create_directories(fs::path(source).parent_path());
  testing::WriteAll(source, gifBytes);
  fs::create_symlink(source, job.out / "x.gif");
  ConversionJob sequence;
  sequence.kind = OutputKind::Bmp;
  const auto outcome = RunConversion(TargetIn(OutputKind::Bmp, job.out.Path(), job.out / "x.gif"), sequence);
  EXPECT_EQ(outcome.problem.code, ProblemCode::OutputIsInput) << outcome.Error();
  EXPECT_EQ(testing::ReadAll(source), gifBytes);
  // No second frame file appears, so refusal comes before any frame is written.
  EXPECT_FALSE(fs::exists(job.out / "varnle_reelmill/bmp/x.gif00001.bmp"));
}

// Frames go to the pack's memory whenever they still fit there, so the
// frames of one pass alternate between memory (/proc/self/fd/N) and the file
// in the temporary folder. The AVI plays them in order whichever of the two
// paths sorts first: /dev/shm sorts before /proc, /tmp after it; and a pack
// whose file cannot be made fails the output with the system's reason.
TEST(JpegMovieSink, FramesPlayInOrderWhereverThePackKeepsThem) {
  std::vector<fs::path> bases{fs::temp_directory_path()};
  // /dev/shm is added only when it is a directory this process can write to.
  if (fs::is_directory("/dev/shm") && ::access("/dev/shm", W_OK) == 0) bases.push_back("/dev/shm");
  // Noise and flat frames by turns: large and small JPEGs.
  testing::GifBuilder builder(64, 64);
  for (int i = 0; i < 6; ++i) {
    testing::GifFrameSpec f;
    f.width = f.height = 64;
    for (int p = 0; p < 64 * 64; ++p)
      f.indices.push_back(static_cast<std::uint8_t>(i % 2 ? 3 : (p * 7919 + i * 31) % 251 % 8));
    f.delay = 10;
    builder.Frame(f);
  }
  testing::TempDir in;
  testing::WriteAll(in / "clip.gif", builder.Bytes());
  FrameSource source(GifCodec::kMaxDecodedBytes);
  // Open returns nothing on success, so its result is asserted false.
  ASSERT_FALSE(source.Open(in / "clip.gif"));
  std::vector<PixelImage> frames;
  while (const PixelImage* frame = source.Next(nullptr)) frames.push_back(*frame);
  ConversionJob job;
  job.kind = OutputKind::Avi;
  // Opens a sink at 64 x 64 and rate 10, adds frame i at step i for one step, then closes at the
  // frame count, returning the first problem met.
  const auto write = [&](const std::string& output, const std::string& pack, std::uint64_t memory) {
    JpegMovieSink sink(job, output, pack, memory);
    SinkFormat format{64, 64, 10};
    if (Problem problem = sink.Open(format)) return problem;
    for (std::size_t i = 0; i < frames.size(); ++i)
      if (Problem problem = sink.Add(frames[i], static_cast<long long>(i), 1)) return problem;
    return sink.Close(static_cast<long long>(frames.size()));
  };
  testing::TempDir reference;
  // The memory budget of the pack holds every frame here, which gives the bytes every other pack
  // must reproduce.
  ASSERT_FALSE(write(reference / "all-in-memory.avi", reference / "p.frames", FramePack::kMemoryBytes));
  const Bytes expected = testing::ReadAll(reference / "all-in-memory.avi");
  for (const fs::path& base : bases) {
    const testing::TempDir work(base), out;
    // A budget of 2500 bytes sends frames that no longer fit to the pack's file, yet the AVI must
    // equal the one from memory.
    ASSERT_FALSE(write(out / "clip.avi", work / "clip.gif.frames", 2500)) << base;
    EXPECT_EQ(testing::ReadAll(out / "clip.avi"), expected) << base;
  }
  testing::TempDir out;
  testing::WriteAll(out / "file", {1});
  // The pack's file would sit under a regular file, so it cannot be made; the output fails and
  // does not appear.
  const Problem unwritable = write(out / "clip.avi", out / "file/clip.gif.frames", 0);
  EXPECT_TRUE(unwritable) << "a pack that cannot be written";
  EXPECT_FALSE(fs::exists(out / "clip.avi"));
}

TEST(FramePack, KeepsFramesInMemoryThenInANamelessFileAndLeavesNothing) {
  testing::TempDir dir;
  const std::string file = dir / "clip.gif.frames";
  {
    FramePack pack(file);
    ASSERT_TRUE(pack.Ok());
    // Each big frame is 12 << 20 = 12582912 bytes.
    const Bytes big(12u << 20, 7), small = {1, 2, 3};
    for (long long step : {0, 4, 9}) ASSERT_TRUE(pack.Add(step, big));  // the third no longer fits in memory
    ASSERT_TRUE(pack.Add(12, small));
    const auto frames = pack.Frames();
    ASSERT_EQ(frames.size(), 4u);
    // Frames are keyed by their step; a frame in memory reads from a path other than the pack's
    // name.
    EXPECT_NE(frames.at(0).path, file);
    EXPECT_EQ(frames.at(0).path, frames.at(4).path);
    EXPECT_NE(frames.at(9).path, frames.at(0).path);
    EXPECT_EQ(frames.at(12).path, frames.at(0).path);  // what still fits goes to memory
    // The file has no name in its folder, so a killed run leaves nothing.
    EXPECT_TRUE(fs::is_empty(dir.Path())) << "the pack's file shows in its folder";
    // Each entry is read back through its path, offset and size, so frames stored in memory and in
    // the file can both be read.
    for (const auto& [step, entry] : frames) {
      const auto read = testing::ReadAll(entry.path);
      const Bytes frame(read.begin() + static_cast<std::ptrdiff_t>(entry.offset),
                        read.begin() + static_cast<std::ptrdiff_t>(entry.offset + entry.size));
      EXPECT_EQ(frame, step == 12 ? small : big) << step;
    }
    // The total counts every frame kept, in memory or in the file: 3 x 12582912 + 3.
    EXPECT_EQ(pack.Bytes(), 3 * big.size() + small.size());
    pack.Clear();
    EXPECT_TRUE(pack.Frames().empty());
    EXPECT_EQ(pack.Bytes(), 0u);
    // After Clear the pack holds nothing, and an Add of no bytes returns false.
    EXPECT_FALSE(pack.Add(1, {}));
  }
  // Once the pack is destroyed, nothing remains under its name.
  EXPECT_FALSE(fs::exists(file));
}

}  // namespace
}  // namespace reelmill
