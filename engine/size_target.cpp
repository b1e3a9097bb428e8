#include "engine/size_target.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <utility>

#include "imaging/file_io.h"
#include "writers/avif/animated_avif_writer.h"
#include "writers/video/encoded_video_writer.h"

namespace reelmill {

namespace {

// Encodes at most this many times: a first guess, then a bisection.
constexpr int kMaxTrials = 7;

std::string SizeText(std::uint64_t bytes) {
  char text[32];
  if (bytes >= (1u << 20))
    std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / (1 << 20));
  else
    std::snprintf(text, sizeof text, "%.1f KiB", static_cast<double>(bytes) / 1024);
  return text;
}

// One encode at `value`, written aside under a name of this run's own.
struct Trial {
  bool ok = false;
  std::uint64_t bytes = 0;
  std::string path;
  ConversionOutcome outcome;
};

class Trials {
 public:
  Trials(const ConversionTarget& target, const ConversionJob& job, const SizeKnob& knob)
      : target_(target), job_(job), knob_(knob) {}
  ~Trials() {
    for (const auto& [value, trial] : trials_)
      if (!trial.path.empty()) ::unlink(trial.path.c_str());
  }

  const Trial& At(int value) {
    if (const auto found = trials_.find(value); found != trials_.end()) return found->second;
    Trial trial;
    ConversionTarget aside = target_;
    aside.file = ReserveSibling(target_.file);
    if (aside.file.empty()) {
      trial.outcome.problem = WritingProblem(errno != 0 ? errno : EIO, target_.file);
      return trials_[value] = trial;
    }
    trial.path = aside.file;
    ConversionJob job = job_;
    job.maxBytes = 0;
    job.keepExisting = false;  // the trial's own file is new
    if (knob_.kind == SizeKnob::Kind::Crf)
      job.crf = value;
    else
      job.quality = value;
    trial.outcome = RunConversion(aside, job);
    trial.ok = trial.outcome.ok;
    trial.bytes = trial.ok ? FileSize(aside.file).value_or(~std::uint64_t{0}) : 0;
    ++count_;
    return trials_[value] = trial;
  }
  int Count() const { return count_; }
  // Hands the file of `value` over to the caller: it is not removed.
  std::string Keep(int value) { return std::exchange(trials_[value].path, std::string()); }

 private:
  const ConversionTarget& target_;
  const ConversionJob& job_;
  const SizeKnob& knob_;
  std::map<int, Trial> trials_;
  int count_ = 0;
};

// Whether `a` is a better setting than `b` for `knob`.
bool Better(const SizeKnob& knob, int a, int b) { return knob.best < knob.worst ? a < b : a > b; }

}  // namespace

std::optional<SizeKnob> SizeKnobOf(const ConversionJob& job) {
  if (job.codec == VideoCodec::Av1)
    return SizeKnob{SizeKnob::Kind::Crf, 10, 63, job.crf >= 0 ? job.crf : EncodedVideoWriter::kAv1Crf};
  switch (job.kind) {
    case OutputKind::Mp4: return SizeKnob{SizeKnob::Kind::Crf, 12, 51, job.crf >= 0 ? job.crf : 23};
    case OutputKind::WebM: return SizeKnob{SizeKnob::Kind::Crf, 10, 63, job.crf >= 0 ? job.crf : 32};
    case OutputKind::Avif:
      return SizeKnob{SizeKnob::Kind::Crf, 10, 63, job.crf >= 0 ? job.crf : AnimatedAvifWriter::kDefaultQuantizer};
    case OutputKind::Avi:
    case OutputKind::Swf:
    case OutputKind::Webp:
    case OutputKind::AnimatedGif:
      return SizeKnob{SizeKnob::Kind::Quality, 100, 10, job.quality > 0 ? job.quality : 100};
    default: return std::nullopt;
  }
}

ConversionOutcome ConvertWithin(const ConversionTarget& target, const ConversionJob& job) {
  ConversionOutcome outcome;
  outcome.outputPath = target.file;
  const auto knob = SizeKnobOf(job);
  if (!knob) {
    outcome.problem = Refusal(ProblemCode::Settings, "a size limit applies to one output file, not to " +
                                                         std::string(RowOf(job.kind).name) + " sequences");
    return outcome;
  }
  // The trials are written aside: what the output may not replace is judged
  // on its own name first.
  if ((outcome.problem = InputRefusal(target, job)) || (outcome.problem = JobRefusal(job))) return outcome;
  Trials trials(target, job, *knob);
  // Settings known to fit and known not to, best to worst: the answer lies
  // between them.
  std::optional<int> fits, over;
  const auto judge = [&](int value) -> const Trial& {
    const Trial& trial = trials.At(value);
    if (trial.ok && trial.bytes <= job.maxBytes) {
      if (!fits || Better(*knob, value, *fits)) fits = value;
    } else if (trial.ok && (!over || Better(*knob, *over, value))) {
      over = value;
    }
    return trial;
  };
  const Trial& first = judge(knob->start);
  if (!first.ok) {
    // No setting helps a GIF that does not convert.
    outcome = first.outcome;
    outcome.outputPath = target.file;
    return outcome;
  }
  // The next guess: x264 and libvpx take about six crf steps to halve a
  // file, JPEG and WebP about twenty quality steps; then a bisection.
  int guess = knob->start;
  if (first.bytes > 0) {
    const double steps = (knob->kind == SizeKnob::Kind::Crf ? 6.0 : 20.0) *
                         std::log2(static_cast<double>(first.bytes) / static_cast<double>(job.maxBytes));
    guess = knob->start + static_cast<int>(std::lround(knob->best < knob->worst ? steps : -steps));
  }
  const int lo = std::min(knob->best, knob->worst), hi = std::max(knob->best, knob->worst);
  guess = std::clamp(guess, lo, hi);
  while (trials.Count() < kMaxTrials && (!job.cancel || !job.cancel->load())) {
    // Between the best that fits and the worst over, halfway; a first
    // guess from the estimate; or the ends of the range.
    int next;
    if (fits && over) {
      next = (*fits + *over) / 2;
      if (next == *fits || next == *over) break;  // neighbours: done
    } else if (!fits) {
      next = over && Better(*knob, *over, guess) ? guess : knob->worst;
      if (over && *over == knob->worst) break;
    } else {
      next = Better(*knob, guess, *fits) ? guess : knob->best;
      if (*fits == knob->best) break;
    }
    guess = next;
    if (!judge(next).ok) break;
  }
  if (!fits) {
    const Trial& worst = trials.At(knob->worst);
    if (!worst.ok) {
      outcome = worst.outcome;
      outcome.outputPath = target.file;
      return outcome;
    }
    outcome.problem = Refusal(ProblemCode::OutputTooLarge, "even at " + knob->Name(knob->worst) + " it takes " +
                                                               SizeText(worst.bytes) + ", more than the " +
                                                               SizeText(job.maxBytes) + " asked");
    return outcome;
  }
  outcome = trials.At(*fits).outcome;
  outcome.outputPath = target.file;
  outcome.setting = knob->Name(*fits);
  const std::string chosen = trials.Keep(*fits);
  if (std::rename(chosen.c_str(), target.file.c_str()) != 0) {
    const int error = errno;
    ::unlink(chosen.c_str());
    outcome.ok = false;
    outcome.problem = WritingProblem(error != 0 ? error : EIO, target.file);
  }
  return outcome;
}

}  // namespace reelmill
