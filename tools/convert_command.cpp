#include "tools/convert_command.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <thread>
#include <variant>
#include <vector>

#include "engine/conversion_plan.h"
#include "engine/input_guard.h"
#include "engine/work_paths.h"
#include "engine/work_queue.h"
#include "imaging/file_io.h"
#include "imaging/paths.h"
#include "tools/batch_runner.h"
#include "tools/command_line.h"
#include "tools/exit_status.h"
#include "tools/input_list.h"
#include "tools/triage.h"

namespace reelmill {

namespace {

// Why the report may not go to `path`, checked before anything is created
// or truncated: a forgotten report name takes the next argument, often a GIF.
std::string ReportRefusal(const ConvertOptions& options, const Plan& plan) {
  const std::string& path = options.report;
  if (path.empty()) return {};
  const auto names = [&](const std::string& other) { return other == path || SameFile(other, path); };
  for (const std::string& input : options.inputs)
    if (names(input)) return "it is one of the inputs";
  for (const std::string& list : options.filesFrom)
    if (list != "-" && names(list)) return "it is one of the --files-from lists";
  if (!plan.outputFile.empty() && (names(plan.outputFile) || OutputKey(plan.outputFile) == OutputKey(path)))
    return "it is the output file";
  if (StartsLikeAGif(path)) return "it is a GIF file; give the report a name of its own";
  if (IsDirectory(path)) return "it is a folder";
  return {};
}

std::string Normalised(const std::string& path) {
  std::error_code ignored;
  return std::filesystem::absolute(path, ignored).lexically_normal().string();
}

std::string OutputOf(const Plan& plan, const Task& task) {
  if (plan.OneFile() && !plan.outputFile.empty()) return plan.outputFile;
  return OutputPathOf(plan.Kind(), task.folder, task.item.path);
}

struct Summary {
  int taken = 0;
  bool listRead = true;  // every input was read, not cut short by a signal
};

// Reads the list and hands each input of this shard to the workers, or ends
// it at once when triage decides its fate.
Summary Dispatch(const Plan& plan, InputList& inputs, Triage& triage, BatchRunner& runner, Outcomes& outcomes,
                 ProgressBar& progress, const Interruption& interruption) {
  Summary summary;
  std::size_t index = 0;
  while (auto item = inputs.Next()) {
    Task task;
    task.number = ++index;
    task.item = std::move(*item);
    task.folder = plan.outputFolder + task.item.relativeFolder;
    task.output = OutputOf(plan, task);
    const bool own = static_cast<int>((task.number - 1) % static_cast<std::size_t>(plan.shardCount)) == plan.shardIndex;
    if (interruption.Requested()) {
      if (!own) continue;
      ++summary.taken;
      progress.SetTotal(summary.taken);
      outcomes.End(task, Outcome::NotDone, Refusal(ProblemCode::Interrupted, "interrupted before it started"));
      continue;
    }
    const Verdict verdict = triage.Judge(task, own);
    if (verdict.kind == Verdict::Kind::Drop) continue;
    progress.SetTotal(++summary.taken);
    if (verdict.kind == Verdict::Kind::End) {
      outcomes.End(task, verdict.outcome, verdict.reason);
      progress.Finished();
    } else {
      runner.Submit(std::move(task));
    }
  }
  summary.listRead = inputs.ReadToTheEnd();
  return summary;
}

}  // namespace

int RunConvert(const ConvertOptions& options, int standardInput, std::ostream& err) {
  if (options.inputs.empty() && options.filesFrom.empty()) return UsageError(err, "no GIF files given");
  const auto planned = MakePlan(options);
  if (const auto* problem = std::get_if<UsageProblem>(&planned)) return UsageError(err, problem->message);
  const Plan& plan = std::get<Plan>(planned);
  if (const std::string why = ReportRefusal(options, plan); !why.empty())
    return UsageError(err, "--report " + options.report + ": " + why);

  const bool terminal = ::isatty(STDERR_FILENO) == 1;
  ProgressBar progress(stderr, 0, terminal && !options.quiet);
  // Signals are taken before any thread starts, so every thread leaves them
  // to the watcher.
  Interruption interruption([&progress](int) {
    progress.Message(std::string(kProgram) + ": stopping; files under way are abandoned (again to stop at once)");
  });
  InputList inputs(InputListOptions{options.inputs, options.filesFrom, options.recursive, options.nullSeparated,
                                    standardInput, plan.outputFolder, &interruption.Requested()});
  if (std::string why; !inputs.Open(why)) return UsageError(err, why);
  BatchReport report;
  // A report that cannot be created is a failure of the run, not of its
  // command line: nothing was converted.
  if (!options.report.empty() && !report.Open(options.report)) {
    err << kProgram << ": --report " << Printable(options.report) << ": " << std::strerror(errno) << "\n";
    return kExitFailed;
  }

  // Work folders of runs that were killed, never of one that still runs.
  std::error_code noTemp;
  RemoveLeftoverFolders(std::filesystem::temp_directory_path(noTemp).string(), "reelmill-");
  Outcomes outcomes(report, progress);
  MemoryBudget memory(plan.memoryBytes);
  // One pool for the files at once and the encoders of each.
  WorkQueue queue(static_cast<int>(plan.jobs) * std::max(plan.encoderThreads, 1));
  BatchRunner runner(plan, options.skipExisting, options.strict, interruption, outcomes, progress, memory, queue);
  Triage triage(plan, options.report);
  const Summary summary = Dispatch(plan, inputs, triage, runner, outcomes, progress, interruption);
  runner.Finish();
  progress.Close();

  const int converted = outcomes.Count(Outcome::Converted), failed = outcomes.Count(Outcome::Failed);
  const int skipped = outcomes.Count(Outcome::Skipped), notDone = outcomes.Count(Outcome::NotDone);
  const std::string reportFailure = report.Close();
  if (!reportFailure.empty())
    err << kProgram << ": --report " << Printable(options.report)
        << ": not every line could be written: " << reportFailure << "\n";
  if (summary.taken == 0 && summary.listRead) err << kProgram << ": no GIF files among the inputs given\n";
  if (!options.quiet && summary.taken > 0) {
    err << converted << " of " << summary.taken << " files converted";
    if (failed) err << ", " << failed << " failed";
    if (skipped) err << ", " << skipped << " skipped";
    if (const int damaged = outcomes.Damaged()) err << ", " << damaged << " damaged";
    if (notDone) err << ", " << notDone << " not done";
    if (!summary.listRead) err << "; the rest of the list was not read";
    err << "; outputs in " << Printable(Normalised(plan.outputFolder)) << "\n";
  }
  // A signal that came after the last file was done cost nothing.
  if (interruption.Requested() && (notDone > 0 || !summary.listRead)) return 128 + interruption.Signal();
  return failed || !reportFailure.empty() ? kExitFailed : kExitOk;
}

}  // namespace reelmill
