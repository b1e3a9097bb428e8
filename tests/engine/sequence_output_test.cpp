// Image sequences through the pipeline: every frame once, in every format,
// on several encoders alike, and complete or absent.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <filesystem>
#include <random>

#include "engine/conversion_job.h"
#include "engine/run/run_conversion.h"
#include "engine/work_paths.h"
#include "engine/work_queue.h"
#include "engine/sinks/staged_output.h"
#include "imaging/paths.h"
#include "imaging/image_list.h"
#include "tests/support/gif_builder.h"
#include "tests/support/test_support.h"

namespace reelmill {
namespace {

namespace fs = std::filesystem;

std::string WriteGif(const std::string& path, int frames, int delay = 10) {
  testing::GifBuilder builder(6, 4);
  for (int i = 0; i < frames; ++i) builder.SolidFrame(static_cast<std::uint8_t>(1 + i % 7), delay);
  testing::WriteAll(path, builder.Bytes());
  return path;
}

ConversionOutcome Export(const std::string& gif, OutputKind kind, const std::string& folder, ConversionJob job = {}) {
  job.kind = kind;
  return RunConversion(TargetIn(kind, folder, gif), job);
}

std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(SequenceOutput, TwelveFramesAsTgaFillTheirFolder) {
  testing::TempDir in, out;
  const auto outcome = Export(WriteGif(in / "a.gif", 12), OutputKind::Tga, out.Path());
  ASSERT_TRUE(outcome.ok) << outcome.Error();
  EXPECT_EQ(outcome.frames, 12);
  const std::string folder = out / "varnle_reelmill/tga/";
  EXPECT_EQ(outcome.outputPath, folder + "a.gif00000.tga");
  const auto names = Names(folder);
  ASSERT_EQ(names.size(), 12u);
  EXPECT_EQ(names.front(), "a.gif00000.tga");
  EXPECT_EQ(names.back(), "a.gif00011.tga");
  FrameSet back;
  ASSERT_TRUE(back.Load(folder + "a.gif00011.tga"));
  EXPECT_EQ(back.Frame(0)->Width(), 6);
}

TEST(SequenceOutput, EveryFormatWritesFilesItsCodecReadsBack) {
  testing::TempDir in, out;
  const std::string gif = WriteGif(in / "m.gif", 2, 300);  // long delays still give one file each
  for (OutputKind kind :
       {OutputKind::Bmp, OutputKind::Tga, OutputKind::Jpg, OutputKind::Gif, OutputKind::Png, OutputKind::Tiff}) {
    const std::string ext(RowOf(kind).extension);
    ASSERT_TRUE(Export(gif, kind, out.Path()).ok) << ext;
    FrameSet back;
    ASSERT_TRUE(back.Load(out / ("varnle_reelmill/" + ext + "/m.gif00001." + ext))) << ext;
    EXPECT_EQ(back.Frame(0)->Width(), 6) << ext;
    EXPECT_EQ(back.Frame(0)->Height(), 4) << ext;
    EXPECT_EQ(Names(out / ("varnle_reelmill/" + ext)).size(), 2u) << ext;
  }
  EXPECT_FALSE(fs::exists(out / "varnle_reelmill/tif"));
}

TEST(SequenceOutput, WhatCannotBeWrittenWritesNothing) {
  testing::TempDir in, out;
  testing::WriteAll(in / "broken.gif", {'G', 'I', 'F'});
  EXPECT_FALSE(Export(in / "broken.gif", OutputKind::Png, out.Path()).ok);
  EXPECT_FALSE(fs::exists(out / "varnle_reelmill"));
  // A file where the sequence folder should be: nothing can be written.
  fs::create_directories(out / "varnle_reelmill");
  testing::WriteAll(out / "varnle_reelmill/png", {1});
  const auto blocked = Export(WriteGif(in / "b.gif", 3), OutputKind::Png, out.Path());
  EXPECT_FALSE(blocked.ok);
  EXPECT_EQ(blocked.problem.code, ProblemCode::NotAFolder) << blocked.Error();
}

TEST(SequenceOutput, EncodersAtOnceWriteTheSameFilesAsOne) {
  testing::TempDir in, one, many;
  const std::string gif = WriteGif(in / "t.gif", 9);
  WorkQueue queue(3);
  ConversionJob pooled;
  pooled.queue = &queue;
  pooled.threads = 3;
  for (OutputKind kind : {OutputKind::Png, OutputKind::Jpg, OutputKind::Gif}) {
    const std::string folder = "varnle_reelmill/" + std::string(RowOf(kind).extension);
    ASSERT_TRUE(Export(gif, kind, one.Path()).ok);
    const auto outcome = Export(gif, kind, many.Path(), pooled);
    ASSERT_TRUE(outcome.ok) << outcome.Error();
    EXPECT_EQ(outcome.frames, 9);
    const auto names = Names(one / folder);
    ASSERT_EQ(names, Names(many / folder));
    ASSERT_EQ(names.size(), 9u);
    for (const std::string& name : names)
      EXPECT_EQ(testing::ReadAll(one / (folder + "/" + name)), testing::ReadAll(many / (folder + "/" + name))) << name;
  }
  // Cancelled: nothing is written, not even the folder's first frame.
  std::atomic<bool> cancel{true};
  pooled.cancel = &cancel;
  const auto stopped = Export(gif, OutputKind::Bmp, many.Path(), pooled);
  EXPECT_TRUE(stopped.cancelled);
  EXPECT_FALSE(fs::exists(many / "varnle_reelmill/bmp/t.gif00000.bmp"));
}

TEST(SequenceOutput, ReadsAGifByItsContentAndWritesTheFramesBeforeDamage) {
  testing::TempDir in, out;
  // Named like a PNG; the last of its three frames is cut short.
  const auto whole = testing::GifBuilder(6, 4).SolidFrame(1).SolidFrame(2).SolidFrame(3).Bytes();
  testing::WriteAll(in / "clip.png", std::vector<std::uint8_t>(whole.begin(), whole.end() - 8));
  const auto outcome = Export(in / "clip.png", OutputKind::Bmp, out.Path());
  ASSERT_TRUE(outcome.ok) << outcome.Error();
  EXPECT_EQ(outcome.frames, 2);
  EXPECT_EQ(outcome.damage.code, ProblemCode::Truncated);
  EXPECT_EQ(Names(out / "varnle_reelmill/bmp"), (std::vector<std::string>{"clip.png00000.bmp", "clip.png00001.bmp"}));
}

// A transparent still keeps its transparency in the formats that have
// alpha, pixel for pixel as the same picture does as an animation's frame.
TEST(SequenceOutput, AStillKeepsItsTransparencyAsAnAnimationDoes) {
  testing::TempDir in, still, animation;
  testing::GifFrameSpec frame;
  frame.width = 5, frame.height = 3, frame.transparentIndex = 5;
  frame.indices = {5, 2, 5, 3, 5, 4, 5, 2, 5, 3, 5, 4, 5, 2, 5};  // yellow where transparent
  testing::WriteAll(in / "s.gif", testing::GifBuilder(5, 3).Frame(frame).Bytes());
  testing::WriteAll(in / "a.gif", testing::GifBuilder(5, 3).Frame(frame).Frame(frame).Bytes());
  for (OutputKind kind : {OutputKind::Png, OutputKind::Tiff, OutputKind::Tga}) {
    const std::string ext(RowOf(kind).extension);
    ASSERT_TRUE(Export(in / "s.gif", kind, still.Path()).ok) << ext;
    ASSERT_TRUE(Export(in / "a.gif", kind, animation.Path()).ok) << ext;
    FrameSet one, first;
    ASSERT_TRUE(one.Load(still / ("varnle_reelmill/" + ext + "/s.gif00000." + ext))) << ext;
    ASSERT_TRUE(first.Load(animation / ("varnle_reelmill/" + ext + "/a.gif00000." + ext))) << ext;
    const PixelImage &a = *one.Frame(0), &b = *first.Frame(0);
    ASSERT_EQ(std::tuple(a.BitCount(), a.Width(), a.Height()), std::tuple(b.BitCount(), b.Width(), b.Height())) << ext;
    ASSERT_EQ(a.BitCount(), 32) << ext;
    for (int y = 0; y < 3; ++y) EXPECT_TRUE(std::equal(a.Row(y), a.Row(y) + 20, b.Row(y))) << ext << " row " << y;
    EXPECT_EQ(a.PixelAddress(0, 0)[3], 0) << ext;
    EXPECT_EQ(a.PixelAddress(1, 0)[3], 255) << ext;
  }
}

TEST(SequenceOutput, QualityAndSizeWhenAsked) {
  testing::TempDir in, out;
  const std::string gif = WriteGif(in / "q.gif", 1);  // a still: an 8-bit picture, scaled all the same
  const std::string frame = out / "varnle_reelmill/jpg/q.gif00000.jpg";
  ConversionJob job;
  job.quality = 20;
  job.width = 12;
  job.height = 10;
  ASSERT_TRUE(Export(gif, OutputKind::Jpg, out.Path(), job).ok);
  FrameSet back;
  ASSERT_TRUE(back.Load(frame));
  EXPECT_EQ(std::tuple(back.Frame(0)->Width(), back.Frame(0)->Height()), std::tuple(12, 10));
  const auto small = testing::ReadAll(frame);
  job.quality = 100;
  ASSERT_TRUE(Export(gif, OutputKind::Jpg, out.Path(), job).ok);
  EXPECT_LT(small.size(), testing::ReadAll(frame).size());
}

// A disk that fills in the middle of a sequence: the frames this run wrote
// go, the frames that were there before stay as they were, nothing hidden
// is left. (A file size limit stands for the full disk: the large frame
// cannot be written.)
TEST(SequenceOutput, ASequenceThatCannotBeFinishedLeavesNothingOfItsOwn) {
  testing::TempDir in, out;
  testing::GifBuilder builder(200, 200);
  std::mt19937 noise(7);
  for (int i = 0; i < 4; ++i) {
    testing::GifFrameSpec f;
    f.width = f.height = 200;
    for (int p = 0; p < 200 * 200; ++p) f.indices.push_back(static_cast<std::uint8_t>(i < 3 ? i : noise() % 8));
    builder.Frame(f);
  }
  testing::WriteAll(in / "n.gif", builder.Bytes());
  const std::string folder = out / "varnle_reelmill/png/";
  fs::create_directories(folder);
  for (int i = 0; i < 6; ++i) testing::WriteAll(folder + "n.gif0000" + std::to_string(i) + ".png", {'o', 'l', 'd'});
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{4096, 4096};  // the flat frames fit, the noise does not
    ::setrlimit(RLIMIT_FSIZE, &limit);
    const auto outcome = Export(in / "n.gif", OutputKind::Png, out.Path());
    ::_exit(outcome.ok                                                                                         ? 0
            : outcome.problem.code == ProblemCode::CannotWrite || outcome.problem.code == ProblemCode::NoSpace ? 3
                                                                                                               : 4);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3);
  const auto names = Names(folder);
  EXPECT_EQ(names.size(), 6u);
  for (const std::string& name : names)
    EXPECT_EQ(testing::ReadAll(folder + name), (std::vector<std::uint8_t>{'o', 'l', 'd'})) << name;
}

}  // namespace
}  // namespace reelmill

namespace reelmill {
namespace {

// An older sequence of the GIF is replaced whole: a shorter new one takes
// the older frames past its end with it, and one that cannot take every
// name (a folder in the way) or is stopped as it takes them leaves every
// older frame as it was.
TEST(SequenceOutput, AnOlderSequenceIsReplacedWholeOrNotAtAll) {
  testing::TempDir in, out;
  const std::string folder = out / "varnle_reelmill/png/";
  const auto frame = [&](int i) { return folder + "a.gif" + ZeroPadded(i, 5) + ".png"; };
  const std::vector<std::uint8_t> old{'o', 'l', 'd'};
  const auto older = [&](int frames) {
    fs::remove_all(out / "varnle_reelmill");
    fs::create_directories(folder);
    for (int i = 0; i < frames; ++i) testing::WriteAll(frame(i), old);
  };
  older(8);
  ASSERT_TRUE(Export(WriteGif(in / "a.gif", 3), OutputKind::Png, out.Path()).ok);
  EXPECT_EQ(Names(folder), (std::vector<std::string>{"a.gif00000.png", "a.gif00001.png", "a.gif00002.png"}));
  older(3);
  fs::create_directories(frame(4));
  const ConversionOutcome blocked = Export(WriteGif(in / "a.gif", 6), OutputKind::Png, out.Path());
  EXPECT_FALSE(blocked.ok);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(testing::ReadAll(frame(i)), old) << i;
  EXPECT_EQ(Names(folder).size(), 4u);  // the older frames and the folder, nothing aside
  // A stop between two of the files put in place puts the older ones back.
  older(3);
  std::atomic<bool> stop{false};
  StagedOutput staged(true);
  for (int i = 0; i < 3; ++i) testing::WriteAll(staged.Reserve(frame(i)), {'n', 'e', 'w'});
  std::thread stopper([&] { stop = true; });
  stopper.join();
  EXPECT_EQ(staged.PutInPlace(&stop, in / "a.gif", false).code, ProblemCode::Interrupted);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(testing::ReadAll(frame(i)), old) << i;
}

}  // namespace
}  // namespace reelmill
