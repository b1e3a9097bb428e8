/*
 * Decides what a batch does with each task: go on converting it, end it with an outcome and a
 * reason, or drop it. Judge first looks at the item's own problem, then whether the input is this
 * run's report file, then claims the task's target through claims_, and last checks whether the
 * output would land on the report. When `own` is false, every task is dropped, but it still makes
 * its claim.
 */
#include "tools/triage.h"

#include <sys/stat.h>

#include <filesystem>

#include "engine/plan/input_guard.h"
#include "engine/work_paths.h"
#include "imaging/codecs/animated_gif_control.h"
#include "imaging/codecs/gif_codec.h"
#include "imaging/codecs/gif_decoder.h"
#include "imaging/file_io.h"
#include "imaging/paths.h"

namespace reelmill {

namespace fs = std::filesystem;

namespace {

Verdict End(Outcome outcome, Problem reason) { return Verdict{Verdict::Kind::End, outcome, std::move(reason)}; }

Verdict Refused(ProblemCode code, std::string text) { return End(Outcome::Failed, Refusal(code, std::move(text))); }

Verdict Drop() { return Verdict{Verdict::Kind::Drop, Outcome::Skipped, {}}; }

}  // namespace

// Without a report path, reportKey_ stays empty and report_ unset, so Judge skips both report
// checks.
Triage::Triage(const Plan& plan, const std::string& reportPath) : plan_(plan) {
  if (reportPath.empty()) return;
  reportKey_ = OutputKey(reportPath);
  report_ = IdentityOf(reportPath);
}

Verdict Triage::Judge(const Task& task, bool own) {
  if (task.item.problem) return own ? End(Outcome::Failed, task.item.problem) : Drop();
  // The comparison uses file identity, so another path to the report file is caught too.
  if (const auto id = report_ ? IdentityOf(task.item.path) : std::nullopt; id && *id == *report_)
    return own ? Refused(ProblemCode::OutputIsInput, "refused: it is the report file of this run") : Drop();
  // The claim is made before the `own` test, so a task that is dropped still reserves its target
  // against later tasks.
  const Problem claim = claims_.Claim(TargetOf(plan_, task), plan_.Kind(), task.number);
  if (!own) return Drop();
  // The same file given again is converted once, and each mention of it is
  // accounted for.
  if (claim.code == ProblemCode::SameInput) return End(Outcome::Skipped, claim);
  if (claim) return End(Outcome::Failed, claim);
  if (reportKey_.empty()) return Verdict{};
  // For a single output the key is that file. For a sequence it is the sequence folder joined with
  // the input's file name.
  const std::string key = OutputKey(
      plan_.OneFile() ? task.output : SequenceFolderOf(task.folder, plan_.Extension()) + FileNameOf(task.item.path));
  if (key == reportKey_ || (plan_.OneFile() && SameFile(task.output, reportKey_)))
    return Refused(ProblemCode::Collision, "refused: its output " + key + " is the report file of this run");
  return Verdict{};
}

// The output is empty unless the plan makes one file per input.
ConversionTarget TargetOf(const Plan& plan, const Task& task) {
  return ConversionTarget{task.item.path, task.folder, plan.OneFile() ? task.output : std::string()};
}

}  // namespace reelmill
