/*
 * Prepares a GIF's output aside, as one pass or as a search for a byte limit, then commits it
 * under an optional shared gate. A failed placement turns the outcome into a cancellation or a
 * problem. RunConversion simply chains the two steps.
 */
#include "engine/run/run_conversion.h"

#include "engine/run/size_target.h"

namespace reelmill {

PreparedConversion PrepareConversion(const ConversionTarget& target, const ConversionJob& job) {
  // A positive maxBytes selects the trial search; zero or less means a single pass.
  return job.maxBytes > 0 ? FitWithin(target, job) : ConvertAside(target, job);
}

ConversionOutcome CommitConversion(PreparedConversion& prepared, const ConversionTarget& target,
                                   const ConversionJob& job) {
  // Taken out and cleared, so the prepared conversion keeps no outcome after its commit.
  ConversionOutcome outcome = std::move(prepared.outcome);
  prepared.outcome = {};
  if (!outcome.ok) return outcome;
  // Commits share the gate with one another, while any exclusive holder of it keeps them all
  // waiting.
  std::shared_lock<std::shared_mutex> gate;
  if (job.commitGate) gate = std::shared_lock(*job.commitGate);
  Problem placed = prepared.staged.PutInPlace(job.cancel, target.input, job.keepExisting);
  // An empty Problem means the output is now in place.
  if (!placed) return outcome;
  prepared.staged = StagedOutput();  // what was not put in place goes now
  outcome.ok = false;
  outcome.frames = 0;
  outcome.warnings.clear();
  // An interruption is reported as a cancellation, not as a problem.
  if (placed.code == ProblemCode::Interrupted)
    outcome.cancelled = true;
  else
    outcome.problem = std::move(placed);
  return outcome;
}

ConversionOutcome RunConversion(const ConversionTarget& target, const ConversionJob& job) {
  PreparedConversion prepared = PrepareConversion(target, job);
  return CommitConversion(prepared, target, job);
}

}  // namespace reelmill
