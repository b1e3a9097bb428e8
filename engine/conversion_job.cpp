/*
 * Checks and resolves a conversion job using the kinds' table that RowOf returns. JobRefusal
 * rejects settings that no GIF could satisfy, before anything is decoded. CropRefusal,
 * OutputSizeOf and JobForFrames need the frames' size, so they can only be used once it is known.
 * Share turns the atomic progress counters into one fraction, and DamageText words a damaged GIF's
 * partial result.
 */
#include "engine/conversion_job.h"

#include <algorithm>


namespace reelmill {

double ConversionProgress::Share() const {
  const long long frames = total.load();
  const double share =
      frames > 0 ? std::min(1.0, static_cast<double>(taken.load()) / static_cast<double>(frames)) : 0;
  const int closing = closingPermille.load();
  // Once the closing coding reports, frames and coding weigh half each: 30 of 40 frames with
  // closingPermille 500 give (0.75 + 0.5) / 2 = 0.625, while -1 shows 0.75. A permille above 1000
  // counts as 1000.
  return closing < 0 ? share : (share + std::min(closing, 1000) / 1000.0) / 2;
}

ConversionTarget TargetIn(OutputKind kind, const std::string& folder, const std::string& input) {
  ConversionTarget target;
  target.input = input;
  target.folder = folder;
  // Kinds that write many files get an empty file; OutputPathOf gives them their first frame's
  // path instead.
  if (WritesOneFile(kind)) target.file = OutputPathOf(kind, folder, input);
  return target;
}

std::string DamageText(const Problem& damage, int converted, int announced) {
  if (!damage) return {};
  // The damaged frame was one of them, whether or not the blocks' walk saw it whole.
  const long long frames = std::max<long long>({converted, announced, damage.frame + 1});
  return "converted " + std::to_string(converted) + " of " + std::to_string(frames) + " frames: " + ProblemText(damage);
}

Problem JobRefusal(const ConversionJob& job) {
  const OutputKindRow& row = RowOf(job.kind);
  // A divisor below 1 is taken as 1, so the rate checks never divide by zero or see a negative
  // divisor.
  const int divisor = std::max(job.fpsDivisor, 1);
  if (row.rateRefusal && job.fps > 0)
    if (Problem refused = row.rateRefusal(job.fps, divisor)) return refused;
  // The cut and speed checks run only when a part of the play or another speed is asked for.
  if (!job.cut.Whole() || !job.speed.IsOne()) {
    if (job.timing == OutputTiming::Window && row.family == OutputFamily::JpegMovie)
      return Refusal(ProblemCode::Settings, "the window's timing records the whole GIF at its own pace");
    if (job.cut.ByTime() && job.cut.ByFrame())
      return Refusal(ProblemCode::Settings, "a part of the GIF is chosen by time or by frame, not both");
    if (job.cut.endMs >= 0 && job.cut.endMs <= job.cut.startMs)
      return Refusal(ProblemCode::Settings, "the part of the GIF asked for ends before it starts");
    if (job.cut.lastFrame >= 0 && job.cut.lastFrame < job.cut.firstFrame)
      return Refusal(ProblemCode::Settings, "the frames asked for end before they start");
    // The speed num/den must lie in [1/10, 10]. 1/11 fails as 1 * 10 < 11, and 21/2 fails as 21 >
    // 20. A denominator above kMaxSpeedDivisor is refused even when the ratio is in range.
    if (job.speed.num < 1 || job.speed.den < 1 || job.speed.num * 10 < job.speed.den ||
        job.speed.num > job.speed.den * 10 || job.speed.den > kMaxSpeedDivisor)
      return Refusal(ProblemCode::Settings, "the speed must lie between 0.1 and 10, in thousandths at the finest");
  }
  // Only the crop's shape is checked here; whether it lies within the frames waits for
  // CropRefusal, which needs their size.
  if (job.crop.Any() && (job.crop.x < 0 || job.crop.y < 0 || job.crop.height < 1))
    return Refusal(ProblemCode::Settings, "the crop is not a rectangle");
  if (Problem refused = CodecRefusal(job.kind, job.codec)) return refused;
  // Size limits are checked here only when both sides are declared; a side of kKeepAspect or 0
  // skips them.
  if (job.width > 0 && job.height > 0) return SizeRefusal(job.kind, job.width, job.height, job.codec);
  return {};
}

bool KeepsOwnDelays(const ConversionJob& job) {
  return RowOf(job.kind).keepsGifDelays && job.fps <= 0 && job.cut.Whole() && job.speed.IsOne();
}

Problem CropRefusal(const CropRect& crop, int width, int height) {
  if (!crop.Any()) return {};
  // The sums are taken in 64 bits so a large offset cannot wrap into range. A 100x50 crop at
  // +10+20 on 100 x 100 frames reaches 110 and is refused.
  const long long right = static_cast<long long>(crop.x) + crop.width;
  const long long bottom = static_cast<long long>(crop.y) + crop.height;
  if (crop.x >= 0 && crop.y >= 0 && right <= width && bottom <= height) return {};
  return Refusal(ProblemCode::Settings, "the crop " + std::to_string(crop.width) + "x" + std::to_string(crop.height) +
                                            "+" + std::to_string(crop.x) + "+" + std::to_string(crop.y) +
                                            " reaches past the frames, which are " + std::to_string(width) + " x " +
                                            std::to_string(height));
}

FrameSize OutputSizeOf(const ConversionJob& job, int width, int height) {
  // A crop replaces the frames' size as the source of any scaling.
  if (job.crop.Any()) width = job.crop.width, height = job.crop.height;
  const int step = std::max(RowOf(job.kind).sideStep, 1);
  // The side that follows: the other's scale, to the nearest step, at least one step.
  const auto follow = [step](long long given, long long from, long long to) {
    if (from <= 0) return step;
    // Rounds given * to / (from * step) half up. Width 320 for 500 x 281 frames with step 2 gives
    // (179840 + 1000) / 2000 = 90 steps, a height of 180.
    const long long steps = (2 * given * to + from * step) / (2 * from * step);
    return static_cast<int>(std::clamp<long long>(steps, 1, 1 << 20) * step);
  };
  if (job.width > 0 && job.height == kKeepAspect) return {job.width, follow(job.width, width, height)};
  if (job.height > 0 && job.width == kKeepAspect) return {follow(job.height, height, width), job.height};
  // Two declared sides are kept exactly as given, without step rounding.
  if (job.width > 0 && job.height > 0) return {job.width, job.height};
  // Otherwise the frames' (or crop's) own size is used, also when both sides are kKeepAspect.
  return {width, height};
}

ConversionJob JobForFrames(const ConversionJob& job, int width, int height) {
  ConversionJob resolved = job;
  // Only a following side needs working out; declared sides and 0 x 0 pass through unchanged.
  if (job.width == kKeepAspect || job.height == kKeepAspect) {
    const FrameSize size = OutputSizeOf(job, width, height);
    resolved.width = size.width;
    resolved.height = size.height;
  }
  return resolved;
}

}  // namespace reelmill
