#include "engine/run/conversion_pass.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>

#include "engine/plan/conversion_plan.h"
#include "engine/plan/memory_budget.h"
#include "engine/work_paths.h"
#include "engine/sinks/output_sink.h"
#include "engine/source/frame_shaper.h"
#include "engine/source/frame_source.h"
#include "engine/source/frame_timing.h"
#include "engine/timing/short_frame_dropper.h"
#include "engine/timing/timing_stage.h"
#include "imaging/codecs/gif_codec.h"
#include "imaging/file_io.h"
#include "imaging/paths.h"

namespace reelmill {

namespace {

bool Cancelled(const ConversionJob& job) { return job.cancel && job.cancel->load(); }

Problem TooLongFor(const ConversionJob& job, const TimingStage& stage) {
  return Refusal(ProblemCode::TooLong,
                 "a SWF movie holds at most " + std::to_string(RowOf(job.kind).maxOutputFrames) + " frames, and at " +
                     RateText(stage.Fps(), stage.FpsDivisor()) + " frames per second" +
                     (job.timing == OutputTiming::Window ? ", one per 100 ms," : "") + " this GIF plays longer");
}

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
  if (Problem crop = CropRefusal(job.crop, frame.Width(), frame.Height())) return crop;
  return Refusal(ProblemCode::OverMemory, "a frame could not be copied to crop it or lay it over the background");
}

// Opens its sink when the first frame comes: a cut that shows nothing
// leaves nothing behind, not even a sequence's folder.
class OpenOnFirstFrame final : public OutputSink {
 public:
  explicit OpenOnFirstFrame(OutputSink& sink) : sink_(sink) {}
  bool NeedsTransparencyKnown() const override { return sink_.NeedsTransparencyKnown(); }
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

// A clip given to a kind that makes files of its rate and width smaller
// than a clip's (an animated GIF) without --fps or --size: the rate and
// width its row names.
ConversionJob WithClipDefaults(ConversionJob job, const FrameSource& source) {
  const OutputKindRow& row = RowOf(job.kind);
  if (source.Container() != AnimationContainer::Video) return job;
  const double meanMs = source.ReaderMeanFrameMs();
  if (row.clipMaxFps > 0 && job.fps <= 0 && meanMs > 0 && meanMs * row.clipMaxFps < 1000 * 0.98) {
    job.fps = row.clipMaxFps;
    job.fpsDivisor = 1;
  }
  if (row.clipMaxWidth > 0 && job.width == 0 && job.height == 0 && !job.crop.Any() &&
      source.ReaderWidth() > row.clipMaxWidth) {
    job.width = row.clipMaxWidth;
    job.height = kKeepAspect;
  }
  return job;
}

Pass RunPass(FrameSource& source, const ConversionTarget& target, const ConversionJob& given) {
  const ConversionJob asked = WithClipDefaults(given, source);
  Pass pass;
  ConversionOutcome& outcome = pass.outcome;
  FrameDelay delay;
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
  if (row.shortestFrameMs > 0 && stage->Fps() == 0) sink = &dropper.emplace(opening, row.shortestFrameMs);
  SinkFormat format;
  format.frameWidth = frame->Width();
  format.frameHeight = frame->Height();
  format.fps = stage->Fps();
  format.fpsDivisor = stage->FpsDivisor();
  format.lastEndsAtEnd = row.family == OutputFamily::Encoded && job.fps > 0;
  format.still = source.Still();
  if (row.options & kTakesLoop)
    format.playCount = std::min(job.loop >= 0 ? job.loop : timeline.PlayCount(), row.maxPlayCount);
  // Frames laid over the background show no transparency, whatever the GIF's.
  if (sink->NeedsTransparencyKnown() && !job.flatten) format.transparency = source.ShowsTransparency();
  if ((outcome.problem = sink->Open(format))) return pass;

  // Once an output certainly runs past what its kind holds, the rest of the
  // GIF is not worth decoding.
  long long longest = row.maxOutputFrames;
  const PlayWindow* window = stage->Window();
  for (int index = 0; frame; ++index) {
    if (Cancelled(job)) {
      outcome.cancelled = true;
      return pass;
    }
    if ((outcome.problem = stage->Push(*frame, index, delay, source.Still(), *sink))) return pass;
    if (job.progress) job.progress->taken = index + 1;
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
    if (!(decoded = source.Next(&delay))) break;
    if (!(frame = shaper.Shape(*decoded))) {
      outcome.problem = ShapeProblem(job, *decoded);
      return pass;
    }
  }
  outcome.images = source.Delivered();
  outcome.damage = source.Ending();
  if (stage->UsesWindowTable() && timeline.Settle(source.Delivered(), stage->FramesTaken())) {
    pass.again = true;
    return pass;
  }
  if (window && !window->ShowedAny()) {
    outcome.problem = NothingInTheCut(job.cut, *window);
    return pass;
  }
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
  if (pass.again) {
    source.Rewind();
    pass = RunPass(source, target, job);
  }
  const std::string outputPath = outcome.outputPath;
  outcome = std::move(pass.outcome);
  outcome.outputPath = outputPath;
  // A stop that reached the pass at any point, or came as it ended, leaves
  // nothing to put in place.
  if (Cancelled(job)) outcome.cancelled = true, outcome.ok = false;
  if (outcome.cancelled) outcome.problem = {};
  if (outcome.damage) outcome.imagesAnnounced = source.Timeline().Announced();
  if (!outcome.ok) outcome.frames = 0;
  if (outcome.ok) prepared.staged = std::move(pass.staged);
  return prepared;
}

}  // namespace reelmill
