#include "tools/convert_command.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <thread>
#include <variant>
#include <vector>

#include "engine/plan/conversion_plan.h"
#include "engine/plan/input_guard.h"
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

namespace fs = std::filesystem;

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
  return fs::absolute(path, ignored).lexically_normal().string();
}

std::string OutputOf(const Plan& plan, const Task& task) {
  if (plan.OneFile() && !plan.outputFile.empty()) return plan.outputFile;
  return OutputPathOf(plan.Kind(), task.folder, task.item.path);
}

struct Summary {
  int taken = 0;
  bool listRead = true;  // every input was read, not cut short by a signal
};

// What becomes of the inputs triage passes: converted, or judged in a dry run.
using Converter = std::function<void(Task)>;
// An input whose fate is known before any work.
using Ender = std::function<void(Task&, Outcome, const Problem&)>;

// Reads the list and hands each input of this shard to `convert`, or ends
// it at once when triage decides its fate. `standardInputCopy` is the file
// that holds the GIF given as "-".
Summary Dispatch(const Plan& plan, InputList& inputs, Triage& triage, const Converter& convert, const Ender& end,
                 ProgressBar& progress, const Interruption& interruption, const std::string& standardInputCopy) {
  Summary summary;
  std::size_t index = 0;
  while (auto item = inputs.Next()) {
    Task task;
    task.number = ++index;
    task.item = std::move(*item);
    if (!standardInputCopy.empty() && task.item.path == standardInputCopy) task.inputShown = "-";
    task.folder = plan.outputFolder + task.item.relativeFolder;
    task.output = OutputOf(plan, task);
    if (plan.toStandardOutput) task.outputShown = "-";
    const bool own = static_cast<int>((task.number - 1) % static_cast<std::size_t>(plan.shardCount)) == plan.shardIndex;
    if (interruption.Requested()) {
      if (!own) continue;
      ++summary.taken;
      progress.SetTotal(summary.taken);
      end(task, Outcome::NotDone, Refusal(ProblemCode::Interrupted, "interrupted before it started"));
      continue;
    }
    const Verdict verdict = triage.Judge(task, own);
    if (verdict.kind == Verdict::Kind::Drop) continue;
    progress.SetTotal(++summary.taken);
    if (verdict.kind == Verdict::Kind::End) {
      end(task, verdict.outcome, verdict.reason);
      progress.Finished();
    } else {
      convert(std::move(task));
    }
  }
  summary.listRead = inputs.ReadToTheEnd();
  return summary;
}

// Copies the GIF on standard input (`fd`) to `path`, so it is read as any
// file is; why it cannot be. A pipe that never ends waits no longer than a
// signal.
std::string SpoolStandardInput(int fd, const std::string& path, const std::atomic<bool>& cancel) {
  const int out = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (out < 0) return "cannot keep standard input in " + path + ": " + std::strerror(errno);
  std::vector<char> buffer(1 << 16);
  std::uint64_t total = 0;
  std::string why;
  while (why.empty()) {
    if (cancel.load()) {
      why = "interrupted while standard input was read";
      break;
    }
    pollfd ready{fd, POLLIN, 0};
    const int polled = ::poll(&ready, 1, 100);
    if (polled < 0 && errno != EINTR) {
      why = std::string("cannot read standard input: ") + std::strerror(errno);
      break;
    }
    if (polled <= 0) continue;
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got < 0) {
      why = std::string("cannot read standard input: ") + std::strerror(errno);
      break;
    }
    if (got == 0) break;
    // Held whole once converted, as any GIF is: no larger than one may be.
    if ((total += static_cast<std::uint64_t>(got)) > kMaxWholeFileBytes) {
      why = "standard input holds more than " + std::to_string(kMaxWholeFileBytes >> 20) +
            " MiB, more than a GIF file may have";
      break;
    }
    for (ssize_t written = 0; written < got && why.empty();) {
      const ssize_t n = ::write(out, buffer.data() + written, static_cast<std::size_t>(got - written));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) why = "cannot keep standard input in " + path + ": " + std::strerror(errno);
      written += std::max<ssize_t>(n, 0);
    }
  }
  if (::close(out) != 0 && why.empty()) why = "cannot keep standard input in " + path + ": " + std::strerror(errno);
  return why;
}

// What converting `task` would come to, judged as the batch judges it
// before any work, with nothing made, written or decoded but for --strict's
// walk of the frames.
TaskEnd DryVerdict(const Plan& plan, const ConvertOptions& options, const Task& task, std::uint64_t memory,
                   const std::atomic<bool>& cancel) {
  const auto ended = [](Outcome outcome, Problem reason) { return TaskEnd::Of(outcome, std::move(reason)); };
  const InputPlan planned = PlanInput(TargetOf(plan, task), plan.job, RulesOf(plan, options.skipExisting, true, memory));
  if (planned.verdict != InputPlan::Verdict::Convert)
    return ended(planned.verdict == InputPlan::Verdict::Skip ? Outcome::Skipped : Outcome::Failed, planned.reason);
  if (options.strict)
    if (auto damaged = StrictDamage(task.item.path, cancel)) return *damaged;
  return ended(Outcome::Converted, {});
}

// --dry-run: each input on a line of `out`, "INPUT -> OUTPUT" or
// "INPUT: [skipped: ]REASON"; the exit status the run would give.
int DryRun(const ConvertOptions& options, const Plan& plan, InputList& inputs, Interruption& interruption,
           const std::string& standardInputCopy, std::ostream& out, std::ostream& err) {
  std::map<Outcome, int> counts;
  const auto print = [&](const Task& task, const TaskEnd& end) {
    ++counts[end.outcome];
    const std::string input = Printable(task.ShownInput());
    if (end.outcome == Outcome::Converted)
      out << input << " -> " << Printable(task.ShownOutput()) << "\n";
    else
      out << input << ": " << (end.outcome == Outcome::Skipped ? "skipped: " : "")
          << Printable(end.reason ? ProblemText(end.reason) : end.damageText) << "\n";
  };
  ProgressBar silent(stderr, 0, false);
  Triage triage(plan, options.report);
  const Summary summary = Dispatch(
      plan, inputs, triage,
      [&](Task task) { print(task, DryVerdict(plan, options, task, plan.memoryBytes, interruption.Requested())); },
      [&](Task& task, Outcome outcome, const Problem& reason) {
        print(task, TaskEnd::Of(outcome, reason));
      },
      silent, interruption, standardInputCopy);
  out.flush();
  if (summary.taken == 0 && summary.listRead) err << kProgram << ": no GIF files among the inputs given\n";
  const int failed = counts[Outcome::Failed];
  if (!options.quiet && summary.taken > 0) {
    err << "dry run: " << counts[Outcome::Converted] << " of " << summary.taken << " files would be converted";
    if (failed) err << ", " << failed << " would fail";
    if (const int skipped = counts[Outcome::Skipped]) err << ", " << skipped << " skipped";
    if (const int notDone = counts[Outcome::NotDone]) err << ", " << notDone << " not done";
    err << "; nothing was written";
    if (!options.report.empty()) err << ", not even --report " << Printable(options.report);
    err << "\n";
  }
  if (interruption.Requested() && !summary.listRead) return 128 + interruption.Signal();
  return failed ? kExitFailed : kExitOk;
}

}  // namespace

int RunConvert(const ConvertOptions& options, const StandardStreams& streams, std::ostream& err) {
  if (options.inputs.empty() && options.filesFrom.empty()) return UsageError(err, "no GIF files given");
  const auto planned = MakePlan(options);
  if (const auto* problem = std::get_if<UsageProblem>(&planned)) return UsageError(err, problem->message);
  Plan plan = std::get<Plan>(planned);
  if (const std::string why = ReportRefusal(options, plan); !why.empty())
    return UsageError(err, "--report " + options.report + ": " + why);
  // A video on a terminal is noise, and a terminal is no GIF.
  if (plan.toStandardOutput && ::isatty(streams.output) == 1)
    return UsageError(err, "-o -: standard output is a terminal; send it to a file or a pipe");
  if (plan.fromStandardInput && ::isatty(streams.input) == 1)
    return UsageError(err, "-: standard input is a terminal; pipe a GIF into it");

  const bool terminal = ::isatty(STDERR_FILENO) == 1;
  ProgressBar progress(stderr, 0, terminal && !options.quiet && !options.dryRun);
  // Signals are taken before any thread starts, so every thread leaves them
  // to the watcher.
  Interruption interruption([&progress](int) {
    progress.Message(std::string(kProgram) + ": stopping; files under way are abandoned (again to stop at once)");
  });
  // Work folders of runs that were killed, never of one that still runs.
  std::error_code noTemp;
  if (!options.dryRun) RemoveLeftoverFolders(fs::temp_directory_path(noTemp).string(), "reelmill-");

  std::optional<TrackedTempFolder> streamFolder;
  std::vector<std::string> arguments = options.inputs;
  std::string standardInputCopy;
  if (plan.fromStandardInput || (plan.toStandardOutput && !options.dryRun)) {
    streamFolder.emplace(interruption);
    if (streamFolder->Path().empty()) {
      err << kProgram << ": cannot make a temporary folder: " << ProblemText(streamFolder->Why()) << "\n";
      return kExitFailed;
    }
  }
  if (plan.fromStandardInput) {
    standardInputCopy = streamFolder->Path() + "stdin";
    const std::string why = SpoolStandardInput(streams.input, standardInputCopy, interruption.Requested());
    if (interruption.Requested()) return 128 + interruption.Signal();
    if (!why.empty()) {
      err << kProgram << ": -: " << why << "\n";
      return kExitFailed;
    }
    arguments = {standardInputCopy};
  }
  if (plan.toStandardOutput) {
    // Made whole aside, then copied: nothing partial reaches standard output.
    plan.outputFolder = streamFolder ? streamFolder->Path() : "./";
    plan.outputFile = plan.outputFolder + OutputFileName(FileNameOf(arguments[0]), plan.Extension());
    if (!options.dryRun) plan.outputDescriptor = streams.output;
  }
  InputList inputs(InputListOptions{arguments, options.filesFrom, options.recursive, options.nullSeparated,
                                    streams.input, plan.outputFolder, &interruption.Requested()});
  if (std::string why; !inputs.Open(why)) return UsageError(err, why);
  if (options.dryRun) return DryRun(options, plan, inputs, interruption, standardInputCopy, streams.text, err);

  BatchReport report;
  // A report that cannot be created is a failure of the run, not of its
  // command line: nothing was converted.
  if (!options.report.empty() && !report.Open(options.report)) {
    err << kProgram << ": --report " << Printable(options.report) << ": " << std::strerror(errno) << "\n";
    return kExitFailed;
  }

  Outcomes outcomes(report, progress);
  MemoryBudget memory(plan.memoryBytes);
  // One pool for the files at once and the encoders of each.
  WorkQueue queue(static_cast<int>(plan.jobs) * std::max(plan.encoderThreads, 1));
  BatchRunner runner(plan, options.skipExisting, options.strict, interruption, outcomes, progress, memory, queue);
  Triage triage(plan, options.report);
  const Summary summary = Dispatch(
      plan, inputs, triage, [&runner](Task task) { runner.Submit(std::move(task)); },
      [&outcomes](Task& task, Outcome outcome, const Problem& reason) { outcomes.End(task, outcome, reason); },
      progress, interruption, standardInputCopy);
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
    if (plan.toStandardOutput)
      err << (converted ? "; output written to standard output" : "") << "\n";
    else
      err << "; outputs in " << Printable(Normalised(plan.outputFolder)) << "\n";
  }
  // A signal that came after the last file was done cost nothing.
  if (interruption.Requested() && (notDone > 0 || !summary.listRead)) return 128 + interruption.Signal();
  return failed || !reportFailure.empty() ? kExitFailed : kExitOk;
}

}  // namespace reelmill
