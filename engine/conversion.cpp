/*
 * Turns one GIF into one output kind. The job and its paths are checked first; then frames are
 * decoded one at a time, shaped and timed into the kind's sink, which writes into a staged area
 * the caller puts in place. ConvertAside runs RunPass, and runs it once more after rewinding the
 * source when the window's frame times changed once damage was known. Sides that keep the aspect
 * are resolved from the first decoded frame, so some size checks happen only inside the pass.
 */
#include "engine/conversion.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>

#include <cerrno>
#include <optional>

#include "engine/encoded_sink.h"
#include "engine/frame_shaper.h"
#include "engine/frame_source.h"
#include "engine/frame_timing.h"
#include "engine/input_guard.h"
#include "engine/memory_models.h"
#include "engine/output_sink.h"
#include "engine/short_frame_dropper.h"
#include "engine/timing_stage.h"
#include "engine/work_paths.h"
#include "imaging/codecs/gif_codec.h"
#include "imaging/codecs/gif_decoder.h"
#include "imaging/file_io.h"
#include "imaging/paths.h"

namespace reelmill {

namespace {

// A job without a cancel flag is not cancelled.
bool Cancelled(const ConversionJob& job) { return job.cancel && job.cancel->load(); }

// The text names the kind's frame limit and the rate the stage chose, adding the window's
// one-per-100-ms note when that timing is used.
Problem TooLongFor(const ConversionJob& job, const TimingStage& stage) {
  return Refusal(ProblemCode::TooLong,
                 "a SWF movie holds at most " + std::to_string(RowOf(job.kind).maxOutputFrames) + " frames, and at " +
                     RateText(stage.Fps(), stage.FpsDivisor()) + " frames per second" +
                     (job.timing == OutputTiming::Window ? ", one per 100 ms," : "") + " this GIF plays longer");
}

// Whole seconds, then milliseconds padded to three digits by adding 1000 and dropping the first
// digit, with trailing zeros removed: 1250 gives "1.25 s", 3005 gives "3.005 s", 2000 gives "2 s".
std::string SecondsText(long long ms) {
  std::string text = std::to_string(ms / 1000);
  if (ms % 1000) {
    const std::string fraction = std::to_string(1000 + ms % 1000).substr(1);
    text += "." + fraction.substr(0, fraction.find_last_not_of('0') + 1);
  }
  return text + " s";
}

// Why a cut showed nothing: it starts past the GIF's end.
Problem NothingInTheCut(const PlayCut& cut, const PlayWindow& window) {
  if (cut.ByFrame())
    return Refusal(ProblemCode::Settings, "the GIF has " + std::to_string(window.Placed()) +
                                              " frames, and the part asked for starts at frame " +
                                              std::to_string(cut.firstFrame));
  return Refusal(ProblemCode::Settings, "the GIF plays for " + SecondsText(window.PlayedMs()) +
                                            ", and the part asked for starts at " + SecondsText(cut.startMs));
}

// What the probe says of the frames' size may not be what decoding gives
// (a window's list read before the file changed); the crop is judged again.
Problem ShapeProblem(const ConversionJob& job, const PixelImage& frame) {
  // When the crop fits the decoded frame, the shaper's failure is reported as a lack of memory for
  // the copy.
  if (Problem crop = CropRefusal(job.crop, frame.Width(), frame.Height())) return crop;
  return Refusal(ProblemCode::OverMemory, "a frame could not be copied to crop it or lay it over the background");
}

// Opens its sink when the first frame comes: a cut that shows nothing
// leaves nothing behind, not even a sequence's folder.
class OpenOnFirstFrame final : public OutputSink {
 public:
  explicit OpenOnFirstFrame(OutputSink& sink) : sink_(sink) {}
  bool NeedsTransparencyKnown() const override { return sink_.NeedsTransparencyKnown(); }
  // Only keeps the format; the wrapped sink is opened in Add, so a pass that shows no frame never
  // opens it.
  Problem Open(const SinkFormat& format) override {
    format_ = format;
    return {};
  }
  Problem Add(const PixelImage& frame, long long start, long long duration) override {
    if (!open_) {
      open_ = true;
      if (Problem problem = sink_.Open(format_)) return problem;
    }
    return sink_.Add(frame, start, duration);
  }
  Problem Close(long long end) override {
    // Only a cut shorter than the output's unit shows no frame at all.
    if (!open_) return Refusal(ProblemCode::Settings, "the part of the GIF asked for is too short to show a frame");
    return sink_.Close(end);
  }
  long long Frames() const override { return sink_.Frames(); }

 private:
  OutputSink& sink_;
  SinkFormat format_;
  bool open_ = false;
};

// One pass of the source through a stage into a new sink, its files aside.
struct Pass {
  ConversionOutcome outcome;
  StagedOutput staged;
  bool again = false;  // the window's times changed once the damage was known: run again
};

// The first frame is decoded before anything else because its shaped size resolves kKeepAspect
// sides and the sink's frame size; an empty or unreadable GIF ends here with the source's own
// ending, or NoImage.
Pass RunPass(FrameSource& source, const ConversionTarget& target, const ConversionJob& asked) {
  Pass pass;
  ConversionOutcome& outcome = pass.outcome;
  int delay = 0;
  const PixelImage* decoded = source.Next(&delay);
  if (!decoded) {
    outcome.problem = source.Ending() ? source.Ending() : ProblemOf(ProblemCode::NoImage);
    return pass;
  }
  FrameShaper shaper(asked);
  const PixelImage* frame = shaper.Shape(*decoded);
  if (!frame) {
    outcome.problem = ShapeProblem(asked, *decoded);
    return pass;
  }
  // The size a side of kKeepAspect follows is known from the first frame on.
  const ConversionJob job = JobForFrames(asked, frame->Width(), frame->Height());
  // Only now are both sides known for a kKeepAspect job, so the size is checked again for the
  // resolved values.
  if (job.width > 0 && job.height > 0 && (outcome.problem = SizeRefusal(job.kind, job.width, job.height, job.codec)))
    return pass;
  const OutputKindRow& row = RowOf(job.kind);
  FrameTimeline& timeline = source.Timeline();
  if (job.progress) job.progress->total = timeline.Announced();
  const std::unique_ptr<TimingStage> stage = MakeTimingStage(job, timeline);
  // Everything the sink writes goes aside; the pipeline puts it in place.
  pass.staged = StagedOutput(row.family == OutputFamily::Sequence);
  std::string file;
  if (WritesOneFile(job.kind)) {
    // errno is cleared first so a failed Reserve that sets nothing is reported as EIO instead of a
    // stale error.
    errno = 0;
    if ((file = pass.staged.Reserve(target.file)).empty()) {
      outcome.problem = WritingProblem(errno != 0 ? errno : EIO, target.file);
      return pass;
    }
  }
  const std::unique_ptr<OutputSink> made = row.makeSink(SinkRequest{job, target, file, pass.staged, source});
  OpenOnFirstFrame opening(*made);
  OutputSink* sink = &opening;
  // Where browsers would slow short frames down, none is written.
  std::optional<ShortFrameDropper> dropper;
  // The dropper sits in front of the opener and is used only when frames keep their own times (a
  // stage Fps of 0), not at a fixed rate.
  if (row.shortestFrameMs > 0 && stage->Fps() == 0) sink = &dropper.emplace(opening, row.shortestFrameMs);
  SinkFormat format;
  format.frameWidth = frame->Width();
  format.frameHeight = frame->Height();
  format.fps = stage->Fps();
  format.fpsDivisor = stage->FpsDivisor();
  format.lastEndsAtEnd = row.family == OutputFamily::Encoded && job.fps > 0;
  format.still = source.Still();
  // A loop count of zero or more from the job wins over the GIF's own; either is capped by the
  // kind's most plays, so a job loop of -1, a GIF playing 3 times and a cap of 1 give 1.
  if (row.options & kTakesLoop)
    format.playCount = std::min(job.loop >= 0 ? job.loop : timeline.PlayCount(), row.maxPlayCount);
  // Frames laid over the background show no transparency, whatever the GIF's.
  if (sink->NeedsTransparencyKnown() && !job.flatten) format.transparency = ShowsTransparency(source.Data());
  if ((outcome.problem = sink->Open(format))) return pass;

  // Once an output certainly runs past what its kind holds, the rest of the
  // GIF is not worth decoding.
  long long longest = row.maxOutputFrames;
  const PlayWindow* window = stage->Window();
  for (int index = 0; frame; ++index) {
    // Checked before each frame; a cancelled pass returns without closing its sink.
    if (Cancelled(job)) {
      outcome.cancelled = true;
      return pass;
    }
    if ((outcome.problem = stage->Push(*frame, index, delay, source.Still(), *sink))) return pass;
    if (job.progress) job.progress->taken = index + 1;
    // Resident memory is read every eighth frame (indexes 7, 15, 23...); past the guard the pass
    // stops, carrying the measured and allowed bytes.
    if (job.memoryGuard > 0 && index % 8 == 7) {
      if (const std::uint64_t resident = ResidentBytes(); resident > job.memoryGuard) {
        outcome.problem = ProblemOf(ProblemCode::OverMemory);
        outcome.problem.needed = resident;
        outcome.problem.limit = job.memoryGuard;
        return pass;
      }
    }
    if (longest > 0 && stage->End() > longest) {
      // The window's times are certain for the frames so far only as decoding
      // each of them on its own gives them; otherwise the pass goes on and
      // its end is judged once the times are settled.
      const bool certain =
          !stage->UsesWindowTable() || timeline.CheckedWindowMs(stage->FramesTaken()) / kStepMs > longest;
      if (certain) {
        outcome.problem = TooLongFor(job, *stage);
        return pass;
      }
      longest = 0;
    }
    // Past the end of the cut nothing more shows: the rest stays undecoded.
    if (window && window->Over()) break;
    // A null frame is the GIF's end or damage; the frames before it are kept, and any damage is
    // read from Ending below.
    if (!(decoded = source.Next(&delay))) break;
    if (!(frame = shaper.Shape(*decoded))) {
      outcome.problem = ShapeProblem(job, *decoded);
      return pass;
    }
  }
  outcome.images = source.Delivered();
  outcome.damage = source.Ending();
  // Settle returning true means the window's times differ from those this pass used, so the pass
  // ends unclosed and ConvertAside runs it again.
  if (stage->UsesWindowTable() && timeline.Settle(source.Delivered(), stage->FramesTaken())) {
    pass.again = true;
    return pass;
  }
  if (window && !window->ShowedAny()) {
    outcome.problem = NothingInTheCut(job.cut, *window);
    return pass;
  }
  // Repeats the limit check for passes whose early check was turned off.
  if (row.maxOutputFrames > 0 && stage->End() > row.maxOutputFrames) {
    outcome.problem = TooLongFor(job, *stage);
    return pass;
  }
  if ((outcome.problem = sink->Close(stage->End()))) return pass;
  outcome.ok = true;
  outcome.frames = sink->Frames();
  if (dropper && !dropper->Warning().empty()) outcome.warnings.push_back(dropper->Warning());
  OutputSink::Notes notes = made->Closed();
  for (std::string& warning : notes.warnings) outcome.warnings.push_back(std::move(warning));
  outcome.lossy = notes.lossy;
  return pass;
}

}  // namespace

// Frames taken over frames announced, at most 1; once closing has begun (closingPermille not
// negative) it counts for half: 30 of 60 frames with 200 permille closed gives (0.5 + 0.2) / 2 =
// 0.35. With no total the frame share is 0.
double ConversionProgress::Share() const {
  const long long frames = total.load();
  const double share =
      frames > 0 ? std::min(1.0, static_cast<double>(taken.load()) / static_cast<double>(frames)) : 0;
  const int closing = closingPermille.load();
  return closing < 0 ? share : (share + std::min(closing, 1000) / 1000.0) / 2;
}

// Only kinds that write a single file get a file path; others leave it empty.
ConversionTarget TargetIn(OutputKind kind, const std::string& folder, const std::string& input) {
  ConversionTarget target;
  target.input = input;
  target.folder = folder;
  if (WritesOneFile(kind)) target.file = OutputPathOf(kind, folder, input);
  return target;
}

// Empty when there is no damage. The total is the largest of frames converted, announced and up to
// the damaged one: 599 converted, none announced and damage at frame 599 give "converted 599 of
// 600 frames: ...".
std::string DamageText(const Problem& damage, int converted, int announced) {
  if (!damage) return {};
  // The damaged frame was one of them, whether or not the blocks' walk saw it whole.
  const long long frames = std::max<long long>({converted, announced, damage.frame + 1});
  return "converted " + std::to_string(converted) + " of " + std::to_string(frames) + " frames: " + ProblemText(damage);
}

// Judges the job alone, before any file is read; kKeepAspect sizes are judged later in RunPass. A
// rate divisor below 1 counts as 1.
Problem JobRefusal(const ConversionJob& job) {
  const OutputKindRow& row = RowOf(job.kind);
  const int divisor = std::max(job.fpsDivisor, 1);
  if (row.rateRefusal && job.fps > 0)
    if (Problem refused = row.rateRefusal(job.fps, divisor)) return refused;
  // Cut and speed rules apply only when a part or another speed is asked for.
  if (!job.cut.Whole() || !job.speed.IsOne()) {
    if (job.timing == OutputTiming::Window && row.family == OutputFamily::JpegMovie)
      return Refusal(ProblemCode::Settings, "the window's timing records the whole GIF at its own pace");
    if (job.cut.ByTime() && job.cut.ByFrame())
      return Refusal(ProblemCode::Settings, "a part of the GIF is chosen by time or by frame, not both");
    if (job.cut.endMs >= 0 && job.cut.endMs <= job.cut.startMs)
      return Refusal(ProblemCode::Settings, "the part of the GIF asked for ends before it starts");
    if (job.cut.lastFrame >= 0 && job.cut.lastFrame < job.cut.firstFrame)
      return Refusal(ProblemCode::Settings, "the frames asked for end before they start");
    // num/den must lie within 1/10 and 10/1 with den at most kMaxSpeedDivisor: 1/10 and 10/1 pass,
    // 1/11 and 11/1 do not.
    if (job.speed.num < 1 || job.speed.den < 1 || job.speed.num * 10 < job.speed.den ||
        job.speed.num > job.speed.den * 10 || job.speed.den > kMaxSpeedDivisor)
      return Refusal(ProblemCode::Settings, "the speed must lie between 0.1 and 10, in thousandths at the finest");
  }
  if (job.crop.Any() && (job.crop.x < 0 || job.crop.y < 0 || job.crop.height < 1))
    return Refusal(ProblemCode::Settings, "the crop is not a rectangle");
  if (Problem refused = CodecRefusal(job.kind, job.codec)) return refused;
  if (job.width > 0 && job.height > 0) return SizeRefusal(job.kind, job.width, job.height, job.codec);
  return {};
}

Problem CropRefusal(const CropRect& crop, int width, int height) {
  if (!crop.Any()) return {};
  // Edges are summed in long long so a large x plus width cannot wrap below the frame's size.
  const long long right = static_cast<long long>(crop.x) + crop.width;
  const long long bottom = static_cast<long long>(crop.y) + crop.height;
  if (crop.x >= 0 && crop.y >= 0 && right <= width && bottom <= height) return {};
  return Refusal(ProblemCode::Settings, "the crop " + std::to_string(crop.width) + "x" + std::to_string(crop.height) +
                                            "+" + std::to_string(crop.x) + "+" + std::to_string(crop.y) +
                                            " reaches past the frames, which are " + std::to_string(width) + " x " +
                                            std::to_string(height));
}

// A crop replaces the frame's size before any scaling. A kKeepAspect side follows the other side's
// scale; two given sides are used as they are, and otherwise the frame's size is kept.
FrameSize OutputSizeOf(const ConversionJob& job, int width, int height) {
  if (job.crop.Any()) width = job.crop.width, height = job.crop.height;
  const int step = std::max(RowOf(job.kind).sideStep, 1);
  // The side that follows: the other's scale, to the nearest step, at least one step.
  const auto follow = [step](long long given, long long from, long long to) {
    if (from <= 0) return step;
    // Rounds given * to / from to the nearest whole step, halves upward: step 2, 100 wide from 640
    // x 480 gives 37.5 steps, rounded to 38, so 76 high.
    const long long steps = (2 * given * to + from * step) / (2 * from * step);
    return static_cast<int>(std::clamp<long long>(steps, 1, 1 << 20) * step);
  };
  if (job.width > 0 && job.height == kKeepAspect) return {job.width, follow(job.width, width, height)};
  if (job.height > 0 && job.width == kKeepAspect) return {follow(job.height, height, width), job.height};
  if (job.width > 0 && job.height > 0) return {job.width, job.height};
  return {width, height};
}

// The job is returned as asked unless one side is kKeepAspect; then both sides take the computed
// size for frames of this size.
ConversionJob JobForFrames(const ConversionJob& job, int width, int height) {
  ConversionJob resolved = job;
  if (job.width == kKeepAspect || job.height == kKeepAspect) {
    const FrameSize size = OutputSizeOf(job, width, height);
    resolved.width = size.width;
    resolved.height = size.height;
  }
  return resolved;
}

// The first reason found wins: a JPEG movie's input inside its work folder, then a one-file output
// that would replace the input.
Problem InputRefusal(const ConversionTarget& target, const ConversionJob& job) {
  std::string why;
  if (RowOf(job.kind).family == OutputFamily::JpegMovie && !job.workFolder.empty())
    why = InputInTempFolderReason(target.input, job.workFolder);
  if (why.empty() && WritesOneFile(job.kind)) why = OutputReplacesInputReason(target.file, target.input);
  return why.empty() ? Problem{} : Refusal(ProblemCode::OutputIsInput, why);
}

// The output path is set first so every outcome, refusals included, names it; cheap checks come
// before the GIF is opened.
PreparedConversion ConvertAside(const ConversionTarget& target, const ConversionJob& job) {
  PreparedConversion prepared;
  ConversionOutcome& outcome = prepared.outcome;
  outcome.outputPath = WritesOneFile(job.kind) ? target.file : OutputPathOf(job.kind, target.folder, target.input);
  if ((outcome.cancelled = Cancelled(job))) return prepared;
  if ((outcome.problem = InputRefusal(target, job)) || (outcome.problem = JobRefusal(job))) return prepared;
  if (job.keepExisting && WritesOneFile(job.kind) && EntryExists(target.file)) {
    outcome.problem = Refusal(ProblemCode::OutputExists, "its output exists and is kept");
    return prepared;
  }
  FrameSource source(GifCodec::kMaxDecodedBytes);
  if ((outcome.problem = source.Open(target.input))) return prepared;
  // The window's times settle once: a second pass takes them as they are.
  Pass pass = RunPass(source, target, job);
  // Only one rerun: the second pass's result is taken as it comes.
  if (pass.again) {
    source.Rewind();
    pass = RunPass(source, target, job);
  }
  // The pass's outcome replaces the whole outcome, so the path is saved and put back.
  const std::string outputPath = outcome.outputPath;
  outcome = std::move(pass.outcome);
  outcome.outputPath = outputPath;
  // A stop that reached the pass at any point, or came as it ended, leaves
  // nothing to put in place.
  if (Cancelled(job)) outcome.cancelled = true, outcome.ok = false;
  if (outcome.cancelled) outcome.problem = {};
  if (outcome.damage) outcome.imagesAnnounced = source.Timeline().Announced();
  // Only an ok outcome keeps its frame count and hands over the staged files.
  if (!outcome.ok) outcome.frames = 0;
  if (outcome.ok) prepared.staged = std::move(pass.staged);
  return prepared;
}

// Asks the kind's memory model for frames of this size and file, then adds the decoder's and the
// shaper's working memory to its base; sides below 1 count as 1.
JobMemory ConversionMemory(const ConversionJob& job, int width, int height, std::uint64_t fileBytes) {
  MemoryQuestion question;
  question.fileBytes = fileBytes;
  question.kind = job.kind;
  question.width = std::max(width, 1);
  question.height = std::max(height, 1);
  const FrameSize output = OutputSizeOf(job, question.width, question.height);
  question.outputWidth = output.width;
  question.outputHeight = output.height;
  question.preset = job.preset;
  question.codec = job.codec;
  question.lossless = job.fps <= 0 && (job.quality < 10 || job.quality >= 100) &&
                      output.width == question.width && output.height == question.height;
  JobMemory memory = RowOf(job.kind).memory(question);
  memory.base +=
      GifDecoder::WorkingBytes(question.width, question.height) + ShaperBytes(job, question.width, question.height);
  return memory;
}

}  // namespace reelmill
