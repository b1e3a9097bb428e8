// A size that fits: the best setting whose output takes no more than asked,
// never a larger file, and nothing left when nothing fits.

#include "engine/run/run_conversion.h"
#include "engine/run/size_target.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "imaging/file_io.h"
#include "tests/support/gif_builder.h"
#include "tests/support/test_support.h"

namespace reelmill {
namespace {

namespace fs = std::filesystem;

// Mp4 and Avif get the "ultrafast" preset and every other kind an empty one. The first test passes
// a maxBytes of 0 for the unsized run whose file size becomes the yardstick.
ConversionOutcome Convert(const std::string& gif, const std::string& folder, OutputKind kind, std::uint64_t maxBytes) {
  ConversionJob job;
  job.kind = kind;
  job.maxBytes = maxBytes;
  job.preset = kind == OutputKind::Mp4 || kind == OutputKind::Avif ? "ultrafast" : "";
  return RunConversion(TargetIn(kind, folder, gif), job);
}

// Twelve frames of noise: their size follows the quality closely.
std::vector<std::uint8_t> NoiseGif() {
  testing::GifBuilder builder(160, 120);
  // The fixed seed makes every run build the same twelve frames, so the sizes and the settings
  // chosen below repeat.
  std::uint32_t seed = 7;
  for (int f = 0; f < 12; ++f) {
    testing::GifFrameSpec frame;
    frame.width = 160, frame.height = 120;
    // Each step is a linear congruential update, and shifting right by 29 keeps the top three
    // bits. Every index is therefore 0 to 7.
    for (int p = 0; p < 160 * 120; ++p)
      frame.indices.push_back(static_cast<std::uint8_t>((seed = seed * 1103515245u + 12345u) >> 29));
    builder.Frame(frame);
  }
  return builder.Bytes();
}

// Counts only the folder's own entries, without descending, so a leftover trial file or folder
// shows up as a second entry.
std::size_t Entries(const std::string& folder) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), {}));
}

TEST(SizeTarget, TheBestSettingThatFitsAndNeverALargerFile) {
  testing::TempDir in;
  testing::WriteAll(in / "blocks.gif", NoiseGif());
  struct Case {
    OutputKind kind;
    // The limit is the plain size times this share, cut to whole bytes. For example, 40000 bytes
    // at 0.5 gives 20000. A share of 100 leaves room for the best setting, so the exact setting
    // can be checked.
    double share;      // of the size at the kind's default setting
    const char* best;  // the setting chosen when anything fits
  };
  for (const Case& c :
       {Case{OutputKind::Mp4, 0.5, nullptr}, Case{OutputKind::Mp4, 100, "crf 12"}, Case{OutputKind::Avi, 0.5, nullptr},
        Case{OutputKind::Webp, 1.0, "quality 100"}, Case{OutputKind::AnimatedGif, 1.0, "quality 100"},
        Case{OutputKind::Avif, 0.5, nullptr}, Case{OutputKind::Avif, 100, "crf 10"}}) {
    const std::string name(RowOf(c.kind).name);
    testing::TempDir out, sized;
    const auto plain = Convert(in / "blocks.gif", out.Path(), c.kind, 0);
    ASSERT_TRUE(plain.ok) << name << ": " << plain.Error();
    const auto limit = static_cast<std::uint64_t>(static_cast<double>(*FileSize(plain.outputPath)) * c.share);
    const auto fitted = Convert(in / "blocks.gif", sized.Path(), c.kind, limit);
    ASSERT_TRUE(fitted.ok) << name << ": " << fitted.Error();
    EXPECT_LE(*FileSize(fitted.outputPath), limit) << name;
    // When best is null only the size and a non-empty setting are checked, since which setting
    // fits depends on the encoder.
    EXPECT_FALSE(fitted.setting.empty()) << name;
    if (c.best) {
      EXPECT_EQ(fitted.setting, c.best) << name;
    }
    EXPECT_EQ(Entries(sized.Path()), 1u) << name << ": the trials are gone";
  }
}

TEST(SizeTarget, WhatCannotFitFailsWithBothFiguresAndLeavesNothing) {
  testing::TempDir in, out;
  testing::WriteAll(in / "blocks.gif", testing::BlockGif(24, 96, 64, 10));
  testing::WriteAll(out / "blocks.mp4", {'o', 'l', 'd'});
  // 300 bytes is reported as 0.3 KiB (300 / 1024, about 0.29, rounded). Crf 51 is named as the
  // last setting tried.
  const auto outcome = Convert(in / "blocks.gif", out.Path(), OutputKind::Mp4, 300);
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.problem.code, ProblemCode::OutputTooLarge);
  EXPECT_NE(outcome.Error().find("even at crf 51 it takes"), std::string::npos) << outcome.Error();
  EXPECT_NE(outcome.Error().find("more than the 0.3 KiB asked"), std::string::npos) << outcome.Error();
  // The failed fit must leave the older file with the same name untouched and add nothing beside
  // it.
  EXPECT_EQ(testing::ReadAll(out / "blocks.mp4"), (std::vector<std::uint8_t>{'o', 'l', 'd'}));
  EXPECT_EQ(Entries(out.Path()), 1u);
  // Image sequences write several files: no one size applies to them.
  const auto sequence = Convert(in / "blocks.gif", out.Path(), OutputKind::Png, 1000);
  // Sequence kinds refuse any maxBytes with a Settings problem rather than trying settings.
  EXPECT_EQ(sequence.problem.code, ProblemCode::Settings) << sequence.Error();
}

}  // namespace
}  // namespace reelmill
