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
#include "imaging/animation_reader.h"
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
  if (StartsLikeAnAnimation(path)) return "it is an animation, maybe an input; give the report a name of its own";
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

// The inputs read from streams into files of their own: how each is named
// ("-" for standard input, a pipe's own path), and why one failed.
struct Streams {
  std::map<std::string, std::string> shownAs;
  std::map<std::string, Problem> problems;
};

struct Summary {
  int taken = 0;
  bool listRead = true;  // every input was read, not cut short by a signal
};

// What becomes of the inputs triage passes: converted, or judged in a dry run.
using Converter = std::function<void(Task)>;
// An input whose fate is known before any work.
using Ender = std::function<void(Task&, Outcome, const Problem&)>;

// Reads the list and hands each input of this shard to `convert`, or ends
// it at once when triage decides its fate. `streamsRead` names the copies of
// inputs read from a stream, and why those that could not be read failed.
Summary Dispatch(const Plan& plan, InputList& inputs, Triage& triage, const Converter& convert, const Ender& end,
                 ProgressBar& progress, const Interruption& interruption, const Streams& streamsRead) {
  Summary summary;
  std::size_t index = 0;
  while (auto item = inputs.Next()) {
    Task task;
    task.number = ++index;
    task.item = std::move(*item);
    if (const auto copy = streamsRead.shownAs.find(task.item.path); copy != streamsRead.shownAs.end())
      task.inputShown = copy->second;
    if (const auto failed = streamsRead.problems.find(task.item.path); failed != streamsRead.problems.end())
      task.item.problem = failed->second;
    // Dropped outputs each have a folder of their own: none is claimed twice.
    task.folder = plan.outputFolder + (plan.discardOutputs ? std::to_string(task.number) + "/" : "") +
                  task.item.relativeFolder;
    task.output = OutputOf(plan, task);
    if (plan.toStandardOutput) task.outputShown = "-";
    if (plan.discardOutputs) task.outputShown = "/dev/null";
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

// The bytes that tell every input from the rest: a WebP's and an AVIF's
// signatures end at the twelfth.
constexpr std::size_t kSniffBytes = 12;
bool Sniffed(const std::string& head) {
  return ContainerOf({reinterpret_cast<const std::uint8_t*>(head.data()), head.size()}) != AnimationContainer::Unknown;
}

// Copies the GIF on a stream (`fd`: standard input, a pipe, a device) to
// `path`, so it is read as any file is; why it cannot be. A stream that
// never ends waits no longer than a signal; a named pipe nobody writes to
// (opened without waiting) ends at once; what is no GIF is refused from
// its first bytes.
Problem SpoolStream(int fd, const std::string& path, const std::atomic<bool>& cancel) {
  const int out = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (out < 0) return WritingProblem(errno, path);
  // A stream opened without waiting is read first: one nobody writes to
  // reads as ended, where waiting for it would wait for ever.
  const bool readFirst = (::fcntl(fd, F_GETFL) & O_NONBLOCK) != 0;
  std::vector<char> buffer(1 << 16);
  std::uint64_t total = 0;
  std::string head;
  Problem problem;
  while (!problem) {
    if (cancel.load()) {
      problem = ProblemOf(ProblemCode::Interrupted);
      break;
    }
    if (!readFirst) {
      pollfd ready{fd, POLLIN, 0};
      const int polled = ::poll(&ready, 1, 100);
      if (polled < 0 && errno != EINTR) problem = ReadingProblem(errno);
      if (polled <= 0) continue;
    }
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0 && errno == EAGAIN) {
      pollfd ready{fd, POLLIN, 0};
      ::poll(&ready, 1, 100);
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      problem = ReadingProblem(errno);
      break;
    }
    if (got == 0) break;
    // What is no animation is refused from its first bytes, not read to its end.
    if (head.size() < kSniffBytes)
      head.append(buffer.data(), static_cast<std::size_t>(std::min<ssize_t>(got, kSniffBytes - head.size())));
    if (head.size() >= kSniffBytes && !Sniffed(head)) {
      problem = ProblemOf(ProblemCode::NotGif);
      break;
    }
    // Held whole once converted, as any GIF is: no larger than one may be.
    if ((total += static_cast<std::uint64_t>(got)) > kMaxWholeFileBytes) {
      problem = ProblemOf(ProblemCode::FileTooLarge);
      problem.needed = total;
      problem.limit = kMaxWholeFileBytes;
      break;
    }
    for (ssize_t written = 0; written < got && !problem;) {
      const ssize_t n = ::write(out, buffer.data() + written, static_cast<std::size_t>(got - written));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) problem = WritingProblem(errno, path);
      written += std::max<ssize_t>(n, 0);
    }
  }
  if (::close(out) != 0 && !problem) problem = WritingProblem(errno, path);
  // An empty stream is no GIF either, nor one shorter than any signature.
  if (!problem && (total == 0 || !Sniffed(head))) problem = ProblemOf(ProblemCode::NotGif);
  return problem;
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
           const Streams& streamsRead, std::ostream& out, std::ostream& err) {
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
      silent, interruption, streamsRead);
  out.flush();
  // Nothing to do is no success: the inputs were not what was meant.
  const bool nothing = summary.taken == 0 && summary.listRead;
  if (nothing) err << kProgram << ": no GIF files among the inputs given\n";
  const int failed = counts[Outcome::Failed] + (nothing ? 1 : 0);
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
  if (interruption.WatchError() != 0) {
    err << kProgram << ": cannot start a thread: " << std::strerror(interruption.WatchError()) << "\n";
    return kExitFailed;
  }

  std::optional<TrackedTempFolder> streamFolder;
  std::vector<std::string> arguments = options.inputs;
  // Inputs that are streams (standard input, a pipe such as <(curl URL), a
  // device) are read into files of their own first, with the same limits
  // and refused from their first bytes when they are no GIF.
  std::vector<std::size_t> streamed;
  for (std::size_t i = 0; i < arguments.size() && !options.dryRun; ++i) {
    struct stat st {};
    if (!plan.fromStandardInput && ::stat(arguments[i].c_str(), &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)))
      streamed.push_back(i);
  }
  if (plan.fromStandardInput || !streamed.empty() ||
      ((plan.toStandardOutput || plan.discardOutputs) && !options.dryRun)) {
    streamFolder.emplace(interruption, !options.dryRun);
    if (streamFolder->Path().empty()) {
      err << kProgram << ": cannot make a temporary folder: " << ProblemText(streamFolder->Why()) << "\n";
      return kExitFailed;
    }
  }
  Streams streamsRead;
  if (plan.fromStandardInput) {
    const std::string copy = streamFolder->Path() + "stdin";
    const Problem problem = SpoolStream(streams.input, copy, interruption.Requested());
    if (interruption.Requested()) return 128 + interruption.Signal();
    streamsRead.shownAs[copy] = "-";
    if (problem) streamsRead.problems[copy] = problem;
    arguments = {copy};
  }
  for (const std::size_t i : streamed) {
    const std::string shown = arguments[i], folder = streamFolder->Path() + std::to_string(i) + "/";
    const std::string copy = folder + FileNameOf(shown);
    Problem problem;
    const int fd = ::mkdir(folder.c_str(), 0700) == 0 ? ::open(shown.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
    problem = fd < 0 ? ReadingProblem(errno) : SpoolStream(fd, copy, interruption.Requested());
    if (fd >= 0) ::close(fd);
    if (interruption.Requested()) return 128 + interruption.Signal();
    streamsRead.shownAs[copy] = shown;
    if (problem) streamsRead.problems[copy] = problem;
    arguments[i] = copy;
  }
  // Made where nothing stays: each output goes once it is made.
  if (plan.discardOutputs) plan.outputFolder = streamFolder ? streamFolder->Path() : "./";
  if (plan.toStandardOutput) {
    // Made whole aside, then copied: nothing partial reaches standard output.
    plan.outputFolder = streamFolder ? streamFolder->Path() : "./";
    plan.outputFile = plan.outputFolder + OutputFileName(FileNameOf(arguments[0]), plan.Extension());
    if (!options.dryRun) plan.outputDescriptor = streams.output;
  }
  InputList inputs(InputListOptions{arguments, options.filesFrom, options.recursive, options.nullSeparated,
                                    streams.input, plan.outputFolder, &interruption.Requested()});
  if (std::string why; !inputs.Open(why)) return UsageError(err, why);
  if (options.dryRun) return DryRun(options, plan, inputs, interruption, streamsRead, streams.text, err);

  BatchReport report;
  // A report that cannot be created is a failure of the run, not of its
  // command line: nothing was converted.
  if (!options.report.empty() && !report.Open(options.report)) {
    err << kProgram << ": --report " << Printable(options.report) << ": " << std::strerror(errno) << "\n";
    return kExitFailed;
  }

  Outcomes outcomes(report, progress);
  interruption.OnForcedExit([&outcomes] { outcomes.EndAllUnderWay(); });
  MemoryBudget memory(plan.memoryBytes);
  // One pool for the files at once and the encoders of each.
  WorkQueue queue(static_cast<int>(plan.jobs) * std::max(plan.encoderThreads, 1));
  BatchRunner runner(plan, options.skipExisting, options.strict, interruption, outcomes, progress, memory, queue);
  if (options.filesFrom.empty()) runner.HoldFirst();
  Triage triage(plan, options.report);
  const Summary summary = Dispatch(
      plan, inputs, triage, [&runner](Task task) { runner.Submit(std::move(task)); },
      [&outcomes, &runner](Task& task, Outcome outcome, const Problem& reason) {
        runner.Release();
        outcomes.End(task, outcome, reason);
      },
      progress, interruption, streamsRead);
  runner.Finish();
  interruption.OnForcedExit({});  // nothing is under way any more
  progress.Close();

  const int converted = outcomes.Count(Outcome::Converted), failed = outcomes.Count(Outcome::Failed);
  const int skipped = outcomes.Count(Outcome::Skipped), notDone = outcomes.Count(Outcome::NotDone);
  const std::string reportFailure = report.Close();
  if (!reportFailure.empty())
    err << kProgram << ": --report " << Printable(options.report)
        << ": not every line could be written: " << reportFailure << "\n";
  const bool nothing = summary.taken == 0 && summary.listRead;
  if (nothing) err << kProgram << ": no GIF files among the inputs given\n";
  if (!options.quiet && summary.taken > 0) {
    err << converted << " of " << summary.taken << " files converted";
    if (failed) err << ", " << failed << " failed";
    if (skipped) err << ", " << skipped << " skipped";
    if (const int damaged = outcomes.Damaged()) err << ", " << damaged << " damaged";
    if (notDone) err << ", " << notDone << " not done";
    if (!summary.listRead) err << "; the rest of the list was not read";
    if (plan.toStandardOutput)
      err << (converted ? "; output written to standard output" : "") << "\n";
    else if (plan.discardOutputs)
      err << "; outputs dropped (-o /dev/null)\n";
    else
      err << "; outputs in " << Printable(Normalised(plan.outputFolder)) << "\n";
  }
  // A signal that came after the last file was done cost nothing.
  if (interruption.Requested() && (notDone > 0 || !summary.listRead)) return 128 + interruption.Signal();
  return failed || nothing || !reportFailure.empty() ? kExitFailed : kExitOk;
}

}  // namespace reelmill
