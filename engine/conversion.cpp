#include "engine/conversion.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>

#include "engine/encoded_sink.h"
#include "engine/frame_source.h"
#include "engine/frame_timing.h"
#include "engine/input_guard.h"
#include "engine/jpeg_movie_sink.h"
#include "engine/sequence_sink.h"
#include "engine/timing_stage.h"
#include "engine/work_paths.h"
#include "imaging/codecs/gif_codec.h"
#include "imaging/codecs/gif_decoder.h"
#include "imaging/file_io.h"
#include "imaging/paths.h"
#include "writers/swf/swf_movie.h"
#include "writers/swf/swf_movie_composition.h"

namespace reelmill {

namespace {

bool Cancelled(const ConversionJob& job) { return job.cancel && job.cancel->load(); }

// Where an AVI's or SWF's JPEG frames wait: the work folder's temporary
// folder, or the system's when there is none.
std::string PackPathFor(const ConversionJob& job, const std::string& input) {
  if (!job.workFolder.empty()) {
    const std::string folder = TempFolderOf(job.workFolder);
    if (!IsDirectory(folder)) CreateFolderPath(folder);
    // Marked as this run's, so a later run can tell a pack a killed run left.
    return folder + FileNameOf(input) + "." + ProcessMark() + ".frames";
  }
  static std::atomic<unsigned> next{0};
  std::error_code ignored;
  return (std::filesystem::temp_directory_path(ignored) /
          ("reelmill-" + std::to_string(::getpid()) + "-" + std::to_string(next++) + ".frames"))
      .string();
}

std::unique_ptr<OutputSink> MakeSink(const ConversionJob& job, const ConversionTarget& target) {
  switch (RowOf(job.kind).family) {
    case OutputFamily::JpegMovie:
      return std::make_unique<JpegMovieSink>(job, target.file, PackPathFor(job, target.input));
    case OutputFamily::Sequence: return std::make_unique<SequenceSink>(job, target.input, target.folder);
    case OutputFamily::Encoded: return std::make_unique<EncodedSink>(job, target.file);
  }
  return nullptr;
}

// The end past which the kind cannot go, in its stage's unit; 0: none.
long long LongestEnd(OutputKind kind) {
  return kind == OutputKind::Swf ? static_cast<long long>(kMaxJpegMovieFrames) : 0;
}

Problem TooLongFor(const ConversionJob& job, int fps) {
  return Refusal(ProblemCode::TooLong, "a SWF movie holds at most " + std::to_string(kMaxJpegMovieFrames) +
                                           " frames, and at " + std::to_string(fps) + " frames per second" +
                                           (job.timing == OutputTiming::Window ? ", one per 100 ms," : "") +
                                           " this GIF plays longer");
}

// One pass of the source through a stage into a new sink.
struct Pass {
  ConversionOutcome outcome;
  bool again = false;  // the window's times changed once the damage was known: run again
};

Pass RunPass(FrameSource& source, const ConversionTarget& target, const ConversionJob& job) {
  Pass pass;
  ConversionOutcome& outcome = pass.outcome;
  int delay = 0;
  const PixelImage* frame = source.Next(&delay);
  if (!frame) {
    outcome.problem = source.Ending() ? source.Ending() : ProblemOf(ProblemCode::NoImage);
    return pass;
  }
  FrameTimeline& timeline = source.Timeline();
  const std::unique_ptr<TimingStage> stage = MakeTimingStage(job, timeline);
  const std::unique_ptr<OutputSink> sink = MakeSink(job, target);
  SinkFormat format;
  format.frameWidth = frame->Width();
  format.frameHeight = frame->Height();
  format.fps = stage->Fps();
  format.lastEndsAtEnd = RowOf(job.kind).family == OutputFamily::Encoded && job.fps > 0;
  format.still = source.Still();
  if (job.kind == OutputKind::Webp) format.playCount = timeline.PlayCount();
  if (sink->NeedsTransparencyKnown()) format.transparency = ShowsTransparency(source.Data());
  if ((outcome.problem = sink->Open(format))) return pass;

  // Once an output certainly runs past what its kind holds, the rest of the
  // GIF is not worth decoding.
  long long longest = LongestEnd(job.kind);
  for (int index = 0; frame; ++index, frame = source.Next(&delay)) {
    if (Cancelled(job)) {
      outcome.cancelled = true;
      return pass;
    }
    if ((outcome.problem = stage->Push(*frame, index, delay, source.Still(), *sink))) return pass;
    if (job.framesDone) job.framesDone->store(index + 1);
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
        outcome.problem = TooLongFor(job, stage->Fps());
        return pass;
      }
      longest = 0;
    }
  }
  outcome.images = source.Delivered();
  outcome.damage = source.Ending();
  if (stage->UsesWindowTable() && timeline.Settle(source.Delivered(), stage->FramesTaken())) {
    pass.again = true;
    return pass;
  }
  if (LongestEnd(job.kind) > 0 && stage->End() > LongestEnd(job.kind)) {
    outcome.problem = TooLongFor(job, stage->Fps());
    return pass;
  }
  if ((outcome.problem = sink->Close(stage->End()))) return pass;
  outcome.ok = true;
  outcome.frames = sink->Frames();
  return pass;
}

}  // namespace

ConversionTarget TargetIn(OutputKind kind, const std::string& folder, const std::string& input) {
  ConversionTarget target;
  target.input = input;
  target.folder = folder;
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
  if (job.kind == OutputKind::Swf && job.fps > SwfMovie::kMaxFrameRate)
    return Refusal(ProblemCode::Settings, "a SWF movie plays at most " + std::to_string(SwfMovie::kMaxFrameRate) +
                                              " frames per second, not " + std::to_string(job.fps));
  if (Problem refused = CodecRefusal(job.kind, job.codec)) return refused;
  if (job.width > 0 && job.height > 0) return SizeRefusal(job.kind, job.width, job.height, job.codec);
  return {};
}

Problem InputRefusal(const ConversionTarget& target, const ConversionJob& job) {
  std::string why;
  if (RowOf(job.kind).family == OutputFamily::JpegMovie && !job.workFolder.empty())
    why = InputInTempFolderReason(target.input, job.workFolder);
  if (why.empty() && WritesOneFile(job.kind)) why = OutputReplacesInputReason(target.file, target.input);
  return why.empty() ? Problem{} : Refusal(ProblemCode::OutputIsInput, why);
}

ConversionOutcome RunConversion(const ConversionTarget& target, const ConversionJob& job) {
  ConversionOutcome outcome;
  outcome.outputPath = WritesOneFile(job.kind) ? target.file : OutputPathOf(job.kind, target.folder, target.input);
  if ((outcome.cancelled = Cancelled(job))) return outcome;
  if ((outcome.problem = InputRefusal(target, job)) || (outcome.problem = JobRefusal(job))) return outcome;
  FrameSource source(GifCodec::kMaxDecodedBytes);
  if ((outcome.problem = source.Open(target.input))) return outcome;
  // The window's times settle once: a second pass takes them as they are.
  Pass pass = RunPass(source, target, job);
  if (pass.again) {
    source.Rewind();
    pass = RunPass(source, target, job);
  }
  const std::string outputPath = outcome.outputPath;
  outcome = pass.outcome;
  outcome.outputPath = outputPath;
  if (outcome.cancelled) outcome.problem = {};
  if (outcome.damage) outcome.imagesAnnounced = source.Timeline().Announced();
  if (!outcome.ok) outcome.frames = 0;
  return outcome;
}

JobMemory ConversionMemory(const ConversionJob& job, int width, int height) {
  MemoryQuestion question;
  question.kind = job.kind;
  question.width = std::max(width, 1);
  question.height = std::max(height, 1);
  const bool declared = job.width > 0 && job.height > 0;
  question.outputWidth = declared ? job.width : question.width;
  question.outputHeight = declared ? job.height : question.height;
  question.preset = job.preset;
  question.codec = job.codec;
  JobMemory memory = RowOf(job.kind).memory(question);
  memory.base += GifDecoder::WorkingBytes(question.width, question.height);
  return memory;
}

}  // namespace reelmill
