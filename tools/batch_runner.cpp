#include "tools/batch_runner.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <new>
#include <optional>
#include <vector>

#include "engine/conversion_job.h"
#include "engine/plan/conversion_plan.h"
#include "engine/run/run_conversion.h"
#include "engine/source/frame_source.h"
#include "engine/work_paths.h"
#include "imaging/codecs/gif_codec.h"
#include "imaging/file_io.h"
#include "imaging/paths.h"
#include "tools/triage.h"

namespace reelmill {

namespace fs = std::filesystem;

void Outcomes::Wait(Task& task) {
  std::lock_guard lock(mutex_);
  if (!forced_) underWay_.try_emplace(&task);  // waiting: no time yet
}

void Outcomes::Begin(Task& task) {
  std::lock_guard lock(mutex_);
  if (!forced_) underWay_[&task] = std::chrono::steady_clock::now();
}

void Outcomes::EndAllUnderWay() {
  // Under the lock throughout: a task that ends meanwhile waits here, and is
  // not freed while its line is written.
  std::lock_guard lock(mutex_);
  forced_ = true;
  const auto now = std::chrono::steady_clock::now();
  for (auto& [task, began] : underWay_) {
    task->line.input = task->ShownInput();
    task->line.output = task->ShownOutput();
    task->line.outcome = Outcome::NotDone;
    task->line.code = ProblemCodeName(ProblemCode::Interrupted);
    task->line.reason = began ? "stopped at once by a second signal" : "interrupted before it started";
    task->line.seconds = began ? std::chrono::duration<double>(now - *began).count() : 0;
    report_.Write(task->line);
  }
  underWay_.clear();
}

void Outcomes::End(Task& task, const TaskEnd& end) {
  {
    // After a second signal the run ends at once, its last words said.
    std::lock_guard lock(mutex_);
    if (forced_) return;
    underWay_.erase(&task);
  }
  task.line.input = task.ShownInput();
  task.line.output = task.ShownOutput();
  task.line.outcome = end.outcome;
  const bool damaged = !end.damageText.empty();
  task.line.damaged = damaged;
  task.line.code = ProblemCodeName(end.reason ? end.reason.code : end.damage.code);
  task.line.reason = end.reason ? ProblemText(end.reason) : end.damageText;
  task.line.warning.clear();
  for (const std::string& warning : end.warnings)
    task.line.warning += (task.line.warning.empty() ? "" : "; ") + warning;
  task.line.lossy = end.lossy;
  report_.Write(task.line);
  std::lock_guard lock(mutex_);
  ++counts_[end.outcome];
  damaged_ += damaged;
  if (end.outcome == Outcome::Failed)
    progress_.Message(task.ShownInput() + ": " + task.line.reason);
  else if (damaged)
    progress_.Message(task.ShownInput() + ": warning: " + end.damageText);
  for (const std::string& warning : end.warnings) progress_.Message(task.ShownInput() + ": warning: " + warning);
}

int Outcomes::Count(Outcome outcome) {
  std::lock_guard lock(mutex_);
  return counts_[outcome];
}

int Outcomes::Damaged() {
  std::lock_guard lock(mutex_);
  return damaged_;
}

namespace {

TaskEnd Ended(Outcome outcome, Problem reason) { return TaskEnd::Of(outcome, std::move(reason)); }

TaskEnd NotStarted() {
  return Ended(Outcome::NotDone, Refusal(ProblemCode::Interrupted, "interrupted before it started"));
}

// The names of a task's partial files, which a second signal removes: the
// output's, or a sequence's frames (the GIF's name, a number, the extension).
std::function<bool(std::string_view)> PartialsOf(const Plan& plan, const Task& task) {
  if (plan.OneFile()) return [output = FileNameOf(task.output)](std::string_view target) { return target == output; };
  return [gif = FileNameOf(task.item.path), extension = plan.Extension()](std::string_view target) {
    return NumberedFrameOf(target, gif, extension).has_value();
  };
}

}  // namespace

bool IsInputOf(const Plan& plan, const std::string& path) {
  const auto id = IdentityOf(path);
  if (!id) return false;
  if (std::find(plan.namedInputs.begin(), plan.namedInputs.end(), *id) != plan.namedInputs.end()) return true;
  // A file a folder's walk takes, whether it came already or is to come.
  std::error_code error;
  const fs::path file = fs::weakly_canonical(fs::absolute(path, error), error);
  if (error) return false;
  const fs::path folder = file.parent_path();
  for (const std::string& named : plan.inputFolders) {
    const fs::path root = fs::weakly_canonical(fs::absolute(named, error), error);
    if (error) continue;
    const bool below = std::mismatch(root.begin(), root.end(), folder.begin(), folder.end()).first == root.end();
    if (folder == root || (plan.recursive && below)) {
      std::vector<std::string> names;
      for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        names.push_back(it->path().filename().string());
      return FolderTakes(file.filename().string(), names);
    }
  }
  return false;
}

PlanRules RulesOf(const Plan& plan, bool skipExisting, bool dry, std::uint64_t memory) {
  PlanRules rules;
  rules.keepExisting = plan.noClobber;
  rules.skipComplete = skipExisting;
  rules.dry = dry;
  rules.memory = memory;
  rules.threads = plan.encoderThreads;
  rules.memoryHint = "--memory raises the limit";
  if (plan.replaceGifs)
    rules.replaceGifs = [&plan](const std::string& path) {
      const auto id = IdentityOf(path);
      return !id || std::find(plan.namedInputs.begin(), plan.namedInputs.end(), *id) == plan.namedInputs.end();
    };
  rules.isInput = [&plan](const std::string& path) { return IsInputOf(plan, path); };
  return rules;
}

// Under --strict a damaged GIF must not cost the user an existing output,
// nor leave a partial one that a later --skip-existing takes for done: its
// frames are walked before anything is written.
std::optional<TaskEnd> StrictDamage(const std::string& path, const std::atomic<bool>& cancel) {
  FrameSource source(GifCodec::kMaxDecodedBytes);
  if (source.Open(path)) return std::nullopt;
  while (source.Next(nullptr) && !cancel.load()) {
  }
  if (!source.Finished() || source.Refused() || !source.Ending()) return std::nullopt;
  TaskEnd end = TaskEnd::Of(Outcome::Failed, {});
  end.damage = source.Ending();
  end.damageText = ProblemText(source.Ending()) + " (--strict: nothing written)";
  return end;
}

Problem CopyToDescriptor(const std::string& path, int fd, const std::atomic<bool>& cancel) {
  const int in = OpenRegularForReading(path);
  if (in < 0) return ReadingProblem(errno);
  std::vector<char> buffer(1 << 16);
  Problem problem;
  for (;;) {
    const ssize_t got = ::read(in, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      problem = ReadingProblem(errno);
      break;
    }
    if (got == 0) break;
    for (ssize_t sent = 0; sent < got;) {
      // A reader that stops reading waits no longer than a signal.
      if (cancel.load()) {
        problem = ProblemOf(ProblemCode::Interrupted);
        break;
      }
      pollfd ready{fd, POLLOUT, 0};
      if (::poll(&ready, 1, 100) == 0) continue;
      const ssize_t n = ::write(fd, buffer.data() + sent, static_cast<std::size_t>(got - sent));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        problem = errno == EPIPE ? Refusal(ProblemCode::CannotWrite,
                                           "standard output was closed before the whole output was written")
                                 : WritingProblem(errno, "standard output");
        break;
      }
      sent += n;
    }
    if (problem) break;
  }
  ::close(in);
  return problem;
}

void BatchRunner::Submit(Task task) {
  // Waiting from here on: a forced exit reports it not done.
  auto shared = std::make_shared<Task>(std::move(task));
  outcomes_.Wait(*shared);
  // The first file waits for a second: when none comes, the thread that
  // waits for the batch converts it, so a run over one file starts no
  // thread for it. From the second on, each starts as it comes, in order.
  if (holdFirst_ && !submitted_) {
    submitted_ = true;
    held_ = std::move(shared);
    return;
  }
  submitted_ = true;
  Release();
  Start(std::move(shared));
}

void BatchRunner::Release() {
  if (held_) Start(std::move(held_));
}

void BatchRunner::Start(std::shared_ptr<Task> task) {
  // Two waiting per file at work, as a bounded hand-over would hold.
  tasks_.WaitForRoom(plan_.jobs * 2);
  tasks_.Run([this, task = std::move(task)] { Convert(*task); });
}

void BatchRunner::Finish() {
  if (held_) tasks_.Queue([this, task = std::move(held_)] { Convert(*task); });
  tasks_.Wait();
}

void BatchRunner::Convert(Task& task) {
  if (interruption_.Requested()) {
    outcomes_.End(task, NotStarted());
    return;
  }
  ConversionProgress progress;
  outcomes_.Begin(task);
  progress_.Started(FileNameOf(task.item.path), &progress);
  const auto start = std::chrono::steady_clock::now();
  TaskEnd end;
  try {
    end = Run(task, progress);
  } catch (const std::bad_alloc&) {
    // What a file's encoder could not get fails that file, not the batch.
    end = Ended(Outcome::Failed, ProblemOf(ProblemCode::OverMemory));
  }
  if (strict_ && end.outcome == Outcome::Converted && end.damage) {
    end.outcome = Outcome::Failed;
    end.damageText += " (--strict)";
  }
  task.line.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  outcomes_.End(task, end);
  progress_.Finished(&progress);
}

void BatchRunner::RemoveLeftoversOnce(const std::string& folder) {
  {
    std::lock_guard lock(cleanedMutex_);
    if (!cleaned_.insert(folder).second) return;
  }
  RemoveLeftovers(folder);
}

TaskEnd BatchRunner::Run(Task& task, ConversionProgress& progress) {
  ConversionJob job = plan_.job;
  const ConversionTarget target = TargetOf(plan_, task);
  PlanRules rules = RulesOf(plan_, skipExisting_, false, memory_.Total());
  {
    // A folder found writable once is not made and asked again for every file.
    std::lock_guard lock(cleanedMutex_);
    rules.folderChecked = writable_.count(task.folder) > 0;
  }
  const InputPlan planned = PlanInput(target, job, rules);
  if (planned.verdict != InputPlan::Verdict::Convert)
    return Ended(planned.verdict == InputPlan::Verdict::Skip ? Outcome::Skipped : Outcome::Failed, planned.reason);
  {
    std::lock_guard lock(cleanedMutex_);
    writable_.insert(task.folder);
  }
  RemoveLeftoversOnce(task.folder);
  if (!plan_.OneFile()) RemoveLeftoversOnce(SequenceFolderOf(task.folder, plan_.Extension()));
  // The share of the memory budget this file needs, estimated from its
  // screen before any of it is decoded: the file itself, the decoder's
  // canvases, the timing stage and the sink with its encoders.
  const MemoryNeed& need = planned.need;
  const MemoryBudget::Share share = memory_.Take(need.least, need.most, &interruption_.Requested());
  if (!share) return NotStarted();
  if (strict_) {
    if (auto damaged = StrictDamage(task.item.path, interruption_.Requested())) return *damaged;
  }
  job.threads = std::max(1, need.model.ThreadsWithin(share.Bytes() - need.held, plan_.encoderThreads));
  job.queue = &queue_;
  job.cancel = &interruption_.Requested();
  job.commitGate = &interruption_.CommitGate();
  job.progress = &progress;
  const ConversionOutcome result = [&] {
    const Interruption::PartialFiles partial(
        interruption_, plan_.OneFile() ? task.folder : SequenceFolderOf(task.folder, plan_.Extension()),
        PartialsOf(plan_, task));
    return RunConversion(target, job);
  }();
  task.line.frames = result.ok ? result.frames : 0;
  task.line.setting = result.setting;
  if (result.cancelled) return Ended(Outcome::NotDone, ProblemOf(ProblemCode::Interrupted));
  // An output --no-clobber keeps, found only as the conversion ends (a
  // sequence's later frames), costs nothing: it is skipped.
  if (!result.ok)
    return Ended(result.problem.code == ProblemCode::OutputExists ? Outcome::Skipped : Outcome::Failed, result.problem);
  if (plan_.discardOutputs) {
    std::error_code ignored;
    fs::remove_all(task.folder, ignored);
  }
  if (plan_.outputDescriptor >= 0) {
    if (Problem copied = CopyToDescriptor(result.outputPath, plan_.outputDescriptor, interruption_.Requested())) {
      task.line.frames = 0;
      return Ended(copied.code == ProblemCode::Interrupted ? Outcome::NotDone : Outcome::Failed, copied);
    }
  }
  TaskEnd end = TaskEnd::Of(Outcome::Converted, {});
  end.damage = result.damage;
  end.damageText = DamageText(result.damage, result.images, result.imagesAnnounced);
  end.warnings = result.warnings;
  end.lossy = result.lossy;
  return end;
}

}  // namespace reelmill
