// The window's timing, differential: for any input the pipeline's AVI and
// SWF with the window's timing are the bytes a frame recorder pass with an
// immediate clock records and the writers build from its numbered files, or
// both fail. The kind, quality, declared size and encoder threads vary with
// the input.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "engine/conversion_job.h"
#include "engine/run/run_conversion.h"
#include "engine/work_queue.h"
#include "fuzz/fuzz_support.h"
#include "imaging/file_io.h"
#include "tests/support/recorded_pass.h"

namespace reelmill::fuzz {
namespace {

// Small frames: the frame recorder keeps them all, and never meets its
// decode budget where the pipeline would not.
constexpr std::uint64_t kMaxPixelWork = 1u << 18;

struct Settings {
  OutputKind kind;
  int quality;
  int width, height;
  int threads;
};

Settings SettingsFor(std::span<const std::uint8_t> data) {
  std::uint32_t hash = 2166136261u;
  for (const std::uint8_t b : data) hash = (hash ^ b) * 16777619u;
  static constexpr int kQualities[] = {100, 75, 30, 1};
  static constexpr int kSizes[][2] = {{0, 0}, {0, 0}, {23, 17}, {5, 40}};
  return Settings{(hash >> 7) & 1 ? OutputKind::Swf : OutputKind::Avi, kQualities[hash & 3], kSizes[(hash >> 2) & 3][0],
                  kSizes[(hash >> 2) & 3][1], 1 + 2 * static_cast<int>((hash >> 4) & 1)};
}

}  // namespace
}  // namespace reelmill::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  using namespace reelmill;
  using namespace reelmill::fuzz;
  static WorkQueue queue(3);
  const std::span<const std::uint8_t> data(bytes, size);
  if (GifPixelWork(data) > kMaxPixelWork) return -1;
  const std::string input = FreshFolder("in");
  const std::string gif = input + "clip.gif";
  Require(WriteFileBytes(gif, data), "the input is written");
  const Settings s = SettingsFor(data);

  ConversionJob job;
  job.kind = s.kind;
  job.timing = OutputTiming::Window;
  job.fps = 10;
  job.quality = s.quality;
  job.width = s.width;
  job.height = s.height;
  job.queue = &queue;
  job.threads = s.threads;
  job.workFolder = FreshFolder("work");
  const ConversionOutcome outcome = RunConversion(TargetIn(s.kind, FreshFolder("out"), gif), job);
  Require(outcome.ok || !outcome.Error().empty(), "a failed conversion says why");

  const std::string work = FreshFolder("recorder");
  const auto pass = testing::RecordPass(gif, work, s.quality, s.width, s.height);
  const std::string reference = work + "reference";
  const bool written = testing::WriteRecordedPass(pass, gif, work, s.kind, 10, s.width, s.height, reference);
  Require(outcome.ok == written, "both roads write the output, or both fail");
  if (!outcome.ok) return 0;
  Require(ReadFileBytes(outcome.outputPath) == ReadFileBytes(reference), "both roads write the same bytes");
  return 0;
}
