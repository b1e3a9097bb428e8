#include "engine/run/size_target.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <utility>

#include "imaging/file_io.h"
#include "engine/plan/conversion_plan.h"
#include "engine/work_paths.h"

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

// One encode at `value`, written aside.
struct Trial {
  bool ok = false;
  std::uint64_t bytes = 0;
  PreparedConversion prepared;
};

class Trials {
 public:
  Trials(const ConversionTarget& target, const ConversionJob& job, const SizeKnob& knob)
      : target_(target), job_(job), knob_(knob) {}

  const Trial& At(int value) {
    if (const auto found = trials_.find(value); found != trials_.end()) return found->second;
    Trial trial;
    ConversionJob job = job_;
    job.maxBytes = 0;
    job.keepExisting = false;  // judged once, as the chosen trial is put in place
    if (knob_.kind == SizeKnob::Kind::Crf)
      job.crf = value;
    else
      job.quality = value;
    trial.prepared = ConvertAside(target_, job);
    trial.ok = trial.prepared.outcome.ok && trial.prepared.staged.Files() == 1;
    trial.bytes = trial.ok ? FileSize(trial.prepared.staged.StagedPathOf(0)).value_or(~std::uint64_t{0}) : 0;
    ++count_;
    return trials_[value] = std::move(trial);
  }
  int Count() const { return count_; }
  // Hands the conversion at `value` over to the caller; the others' files
  // go with the trials.
  PreparedConversion Keep(int value) { return std::move(trials_[value].prepared); }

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
  switch (RowOf(job.kind).sizeKnob) {
    case SizeKnobKind::Crf: {
      const CodecRow* codec = CodecRowOf(job.kind, job.codec);
      if (!codec) return std::nullopt;
      return SizeKnob{SizeKnob::Kind::Crf, codec->crfFitBest, codec->crfHighest,
                      job.crf >= 0 ? job.crf : codec->crfDefault};
    }
    case SizeKnobKind::Quality:
      return SizeKnob{SizeKnob::Kind::Quality, 100, 10, job.quality > 0 ? job.quality : 100};
    case SizeKnobKind::None: break;
  }
  return std::nullopt;
}

PreparedConversion FitWithin(const ConversionTarget& target, const ConversionJob& job) {
  PreparedConversion failed;
  ConversionOutcome& outcome = failed.outcome;
  outcome.outputPath = target.file;
  const auto knob = SizeKnobOf(job);
  if (!knob) {
    outcome.problem = Refusal(ProblemCode::Settings, "a size limit applies to one output file, not to " +
                                                         std::string(RowOf(job.kind).name) + " sequences");
    return failed;
  }
  if ((outcome.problem = InputRefusal(target, job)) || (outcome.problem = JobRefusal(job))) return failed;
  if (job.keepExisting && EntryExists(target.file)) {
    outcome.problem = Refusal(ProblemCode::OutputExists, "its output exists and is kept");
    return failed;
  }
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
  if (!first.ok) return trials.Keep(knob->start);  // no setting helps a GIF that does not convert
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
  const auto stopped = [&job] { return job.cancel && job.cancel->load(); };
  while (trials.Count() < kMaxTrials && !stopped()) {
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
  if (stopped()) {
    outcome.cancelled = true;
    return failed;
  }
  if (!fits) {
    const Trial& worst = trials.At(knob->worst);
    if (!worst.ok) return trials.Keep(knob->worst);
    outcome.problem = Refusal(ProblemCode::OutputTooLarge, "even at " + knob->Name(knob->worst) + " it takes " +
                                                               SizeText(worst.bytes) + ", more than the " +
                                                               SizeText(job.maxBytes) + " asked");
    return failed;
  }
  PreparedConversion chosen = trials.Keep(*fits);
  chosen.outcome.setting = knob->Name(*fits);
  return chosen;
}

}  // namespace reelmill
