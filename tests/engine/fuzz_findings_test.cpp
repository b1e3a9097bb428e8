// Inputs the fuzz targets found (tests/engine/data/), kept as ordinary
// tests: frame-table-*.gif for the frame table, roads-*.gif for the two
// recording roads.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "engine/conversion_job.h"
#include "engine/run/run_conversion.h"
#include "engine/source/frame_timing.h"
#include "imaging/codecs/animated_gif_control.h"
#include "imaging/codecs/gif_codec.h"
#include "imaging/codecs/gif_decoder.h"
#include "tests/support/recorded_pass.h"
#include "tests/support/test_support.h"

namespace reelmill {
namespace {

std::vector<std::filesystem::path> Findings(const std::string& prefix) {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(REELMILL_TEST_DATA_DIR))
    if (entry.path().filename().string().starts_with(prefix)) files.push_back(entry.path());
  return files;
}

// Wherever the images of a full decode vouch for the table the walk alone
// describes, it is the table decoding every frame gives, entry for entry.
TEST(FuzzFindings, DescribedFrameTableIsTheDecodedOneWhereVouchedFor) {
  const auto files = Findings("frame-table-");
  ASSERT_FALSE(files.empty());
  for (const auto& file : files) {
    const auto data = testing::ReadAll(file.string());
    AnimatedGifControl decoded, described;
    decoded.LoadPictureData(data, FramePictures::Decode);
    described.LoadPictureData(data, FramePictures::Describe);
    GifDecoder::Result full;
    const bool ok = GifDecoder(GifCodec::kMaxDecodedBytes).Decode(data, full);
    if (!DescribedTableHolds(described, ok ? static_cast<int>(full.frames.size()) : 0)) continue;
    ASSERT_EQ(described.TableSize(), decoded.TableSize()) << file;
    for (int i = 0; i < decoded.TableSize(); ++i) {
      const GifFrameRecord &a = described.Frame(i), &b = decoded.Frame(i);
      EXPECT_EQ(std::tuple(a.width, a.height, a.left, a.top, a.delay, a.disposal),
                std::tuple(b.width, b.height, b.left, b.top, b.delay, b.disposal))
          << file << " frame " << i;
    }
  }
}

// The window's timing gives the frame recorder's bytes, or both fail.
TEST(FuzzFindings, WindowTimingGivesTheFrameRecordersOutput) {
  for (const auto& file : Findings("")) {
    for (const OutputKind kind : {OutputKind::Avi, OutputKind::Swf}) {
      testing::TempDir out, work, reference;
      ConversionJob job;
      job.kind = kind;
      job.timing = OutputTiming::Window;
      job.fps = 10;
      job.workFolder = work.Path();
      const auto outcome = RunConversion(TargetIn(kind, out.Path(), file.string()), job);
      const auto pass = testing::RecordPass(file.string(), reference.Path(), 100, 0, 0);
      const bool written =
          testing::WriteRecordedPass(pass, file.string(), reference.Path(), kind, 10, 0, 0, reference / "out");
      const std::string where = file.filename().string() + " " + std::string(RowOf(kind).name);
      ASSERT_EQ(outcome.ok, written) << where << ": " << outcome.Error();
      if (outcome.ok) {
        EXPECT_EQ(testing::ReadAll(outcome.outputPath), testing::ReadAll(reference / "out")) << where;
      }
    }
  }
}

}  // namespace
}  // namespace reelmill
